#pragma once
// One call of a command as the shell delivers it: the name, the arguments (parsed JSON or raw
// bytes) and a responder that takes exactly one answer.
#include "app/commands/args.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::app {

// The arguments: parsed JSON (normally an object) or a raw byte payload.
using Payload = commands::CommandBody;

// What goes back to the caller: a JSON body, or a failure value (a JSON string).
struct Answer {
    bool ok = true;
    std::string body;
};

// One-shot reply handle. Answering twice keeps the first answer (the second is logged);
// a responder destroyed unanswered answers "Command {} ended without an answer".
class Responder {
public:
    using Reply = std::function<void(Answer)>;

    Responder() = default;
    Responder(std::string command, Reply reply);
    Responder(Responder &&) noexcept = default;
    Responder &operator=(Responder &&other) noexcept;
    Responder(const Responder &) = delete;
    Responder &operator=(const Responder &) = delete;
    ~Responder();

    // Success with a JSON body ("null" for a command without a value).
    void resolve(std::string json_body);
    // Failure with one plain text, sent as a JSON string.
    void reject(std::string_view text);
    bool answered() const;
    const std::string &command() const;

private:
    struct State;
    void answer(Answer a);
    void drop();
    std::shared_ptr<State> state_;
};

struct Invocation {
    std::string name;
    Payload args;
    Responder responder;
};

// The JSON string of a plain text.
std::string json_string_text(std::string_view text);

} // namespace zorvi::app
