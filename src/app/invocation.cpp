/*
 * Implements the one-shot reply of a command. Resolving and rejecting both end in answer(), which
 * lets the first answer through under a lock, and a responder that is dropped unanswered sends a
 * failure by the same path.
 */
#include "app/invocation.hpp"

#include "platform/log.hpp"
#include "records/json/writer.hpp"

#include <mutex>

namespace zorvi::app {

namespace {
constexpr const char *kTarget = "app_lib::ipc";
}

struct Responder::State {
    std::mutex mutex;
    std::string command;
    Reply reply;
    bool answered = false;
};

Responder::Responder(std::string command, Reply reply) : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->reply = std::move(reply);
}

// The handle being replaced is dropped first, so its own command still gets an answer.
Responder &Responder::operator=(Responder &&other) noexcept {
    if (this != &other) {
        drop();
        state_ = std::move(other.state_);
    }
    return *this;
}

Responder::~Responder() {
    drop();
}

void Responder::drop() {
    if (!state_)
        return;
    bool unanswered;
    {
        std::lock_guard lock(state_->mutex);
        // Copied out so the lock is released before answer() takes the same non-recursive mutex.
        unanswered = !state_->answered;
    }
    if (unanswered) {
        std::string text = "Command " + state_->command + " ended without an answer";
        log::error(kTarget, "[ipc] {}", text);
        answer(Answer{false, json_string_text(text)});
    }
    state_.reset();
}

void Responder::answer(Answer a) {
    if (!state_)
        return;
    Reply reply;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->answered) {
            log::error(kTarget, "[ipc] second answer to command {} ignored", state_->command);
            return;
        }
        state_->answered = true;
        // The callback leaves the state under the lock but runs after it is released, so it may
        // query this responder without deadlock.
        reply = std::move(state_->reply);
    }
    if (reply)
        reply(std::move(a));
}

void Responder::resolve(std::string json_body) {
    answer(Answer{true, std::move(json_body)});
}

void Responder::reject(std::string_view text) {
    answer(Answer{false, json_string_text(text)});
}

bool Responder::answered() const {
    // An empty or moved-from responder owes nothing and so counts as answered.
    if (!state_)
        return true;
    std::lock_guard lock(state_->mutex);
    return state_->answered;
}

const std::string &Responder::command() const {
    static const std::string none;
    return state_ ? state_->command : none;
}

std::string json_string_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    records::json::append_escaped_string(out, text);
    return out;
}

} // namespace zorvi::app
