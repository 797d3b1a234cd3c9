#pragma once
// The application handle and the one emitter every service sends its events through, so the
// engine reaches the page without knowing the shell.
#include "platform/error.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace zorvi::audio {

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Checks the name, then hands the payload's JSON text on; never blocks.
    virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;
};

// Empty until start-up attaches the shell's handle, so nothing is emitted before then.
// Threads: every method from any thread. Lock order: the emitter's lock comes after a deck's
// load lock and before what an ordered payload reads (a deck's meta lock, the queue's lock);
// emit() lets it go before the handle is called.
class Emitter {
public:
    void attach(std::shared_ptr<AppHandle> handle) {
        std::lock_guard lock(mutex_);
        handle_ = std::move(handle);
    }
    void detach() { attach(nullptr); }
    std::shared_ptr<AppHandle> handle() const {
        std::lock_guard lock(mutex_);
        return handle_;
    }

    // Emitters ignore the result, so a failure is only returned.
    Result<void> emit(std::string_view event, std::string payload_json) const {
        auto h = handle();
        if (!h)
            return {};
        return h->emit(event, std::move(payload_json));
    }

    // Builds the payload with `make()` (an optional or expected text) and emits it with the
    // lock held, so emissions built this way go out in the order their payloads were read.
    // Nothing is built while no handle is attached; a payload that fails to build is dropped.
    template <class F> void emit_ordered(std::string_view event, F &&make) const {
        std::lock_guard lock(mutex_);
        if (!handle_)
            return;
        auto text = make();
        if (!text)
            return;
        (void)handle_->emit(event, std::move(*text));
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<AppHandle> handle_;
};

} // namespace zorvi::audio
