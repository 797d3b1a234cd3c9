#pragma once
// Reading a command's arguments out of its body: by key, typed, with the failure text
// "invalid args `{key}` for command `{command}`: {reason}". Readers log nothing; their texts can
// quote a value, so a caller never logs the argument errors of commands that carry secrets.
#include "platform/error.hpp"
#include "records/enums.hpp"
#include "records/json/record.hpp"
#include "records/json/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Any readable kind (plain kinds, lists, declared records, wire-name enums), required.
template <records::json::JsonReadable T>
Result<T> command_arg(std::string_view command, std::string_view key, const CommandBody &body,
                      records::json::Hint hint = {}) {
    auto v = get_command_arg_value(command, key, body);
    if (!v)
        return fail(invalid_args_text(command, key, v.error().message));
    T out{};
    auto res = records::json::JsonCodec<T>::from_value(**v, out, hint);
    if (!res)
        return fail(invalid_args_text(command, key, res.error().message));
    return out;
}
// Optional: absent and null give none.
template <records::json::JsonReadable T>
Result<std::optional<T>> command_arg_optional(std::string_view command, std::string_view key,
                                              const CommandBody &body,
                                              records::json::Hint hint = {}) {
    auto v = get_command_arg_optional_value(command, key, body);
    if (!v)
        return fail(invalid_args_text(command, key, v.error().message));
    if (*v == nullptr)
        return std::optional<T>{};
    T out{};
    auto res = records::json::JsonCodec<T>::from_value(**v, out, hint);
    if (!res)
        return fail(invalid_args_text(command, key, res.error().message));
    return std::optional<T>(std::move(out));
}

Result<bool> command_arg_bool(std::string_view command, std::string_view key,
                              const CommandBody &body);
Result<std::string> command_arg_string(std::string_view command, std::string_view key,
                                       const CommandBody &body);
// A magnitude beyond the f32 range becomes an infinity.
Result<float> command_arg_f32(std::string_view command, std::string_view key,
                              const CommandBody &body);
// For values that get stored: refuses what is not finite as an f32.
Result<float> command_arg_finite_f32(std::string_view command, std::string_view key,
                                     const CommandBody &body);
Result<double> command_arg_f64(std::string_view command, std::string_view key,
                               const CommandBody &body);
Result<std::uint8_t> command_arg_u8(std::string_view command, std::string_view key,
                                    const CommandBody &body);
Result<std::uint32_t> command_arg_u32(std::string_view command, std::string_view key,
                                      const CommandBody &body);
Result<std::uint64_t> command_arg_usize(std::string_view command, std::string_view key,
                                        const CommandBody &body);
Result<std::int64_t> command_arg_i64(std::string_view command, std::string_view key,
                                     const CommandBody &body);
Result<std::uint64_t> command_arg_u64(std::string_view command, std::string_view key,
                                      const CommandBody &body);

Result<std::optional<std::string>> command_arg_optional_string(std::string_view command,
                                                               std::string_view key,
                                                               const CommandBody &body);
Result<std::optional<bool>>
command_arg_optional_bool(std::string_view command, std::string_view key, const CommandBody &body);
Result<std::optional<double>>
command_arg_optional_f64(std::string_view command, std::string_view key, const CommandBody &body);
Result<std::optional<std::uint64_t>>
command_arg_optional_usize(std::string_view command, std::string_view key, const CommandBody &body);
Result<std::optional<std::uint32_t>>
command_arg_optional_u32(std::string_view command, std::string_view key, const CommandBody &body);

Result<std::vector<std::string>>
command_arg_string_list(std::string_view command, std::string_view key, const CommandBody &body);
Result<std::vector<std::uint8_t>>
command_arg_u8_list(std::string_view command, std::string_view key, const CommandBody &body);
Result<std::vector<float>> command_arg_f32_list(std::string_view command, std::string_view key,
                                                const CommandBody &body);
Result<std::vector<std::int64_t>>
command_arg_i64_list(std::string_view command, std::string_view key, const CommandBody &body);
// Lists of records: command_arg<std::vector<Record>>(command, key, body).

Result<records::PlaybackMode>
command_arg_playback_mode(std::string_view command, std::string_view key, const CommandBody &body);
Result<records::PlaylistScope>
command_arg_playlist_scope(std::string_view command, std::string_view key, const CommandBody &body);
Result<records::LoopMode> command_arg_loop_mode(std::string_view command, std::string_view key,
                                                const CommandBody &body);

} // namespace zorvi::app::commands
