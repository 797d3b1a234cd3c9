#pragma once
// Reading a command's arguments out of its body: the value under a key, and the failure text
// "invalid args `{key}` for command `{command}`: {reason}". Readers log nothing; their texts can
// quote a value, so a caller never logs the argument errors of commands that carry secrets.
#include "platform/error.hpp"
#include "records/json/value.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace zorvi::app::commands {

using records::json::JsonValue;

// What the shell hands a command: a parsed JSON value (normally an object) or raw bytes.
class CommandBody {
public:
    CommandBody() = default; // an empty object
    explicit CommandBody(JsonValue value) : value_(std::move(value)) {}
    static CommandBody from_json(JsonValue value) { return CommandBody(std::move(value)); }
    static CommandBody from_bytes(std::string bytes) {
        CommandBody b;
        b.bytes_ = std::move(bytes);
        b.is_bytes_ = true;
        return b;
    }
    bool is_bytes() const noexcept { return is_bytes_; }
    const JsonValue &json() const noexcept { return value_; }
    const std::string &bytes() const noexcept { return bytes_; }

private:
    JsonValue value_ = JsonValue::object();
    std::string bytes_;
    bool is_bytes_ = false;
};

// "invalid args `{}` for command `{}`: {}"
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);

// The value under a required key, or the bare lookup reason (not yet wrapped).
Result<const JsonValue *> get_command_arg_value(std::string_view command, std::string_view key,
                                                const CommandBody &body);
// The value under an optional key: nullptr when absent or null; fails only on a bytes body.
Result<const JsonValue *> get_command_arg_optional_value(std::string_view command,
                                                         std::string_view key,
                                                         const CommandBody &body);

} // namespace zorvi::app::commands
