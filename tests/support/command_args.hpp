/*
 * Reads go through two templates: command_arg for required values and command_arg_optional for
 * those that may be missing. Both look the key up in the body, decode the JSON value with
 * JsonCodec<T> into a fresh T, and turn an error of either step into the same kind of text. The
 * named functions choose T, and in some cases a Hint, and add no checks of their own. No state is
 * kept between calls.
 */
#pragma once
// Typed readers of one command argument, for the tests and probes of the argument rules: each
// reads the value under a key as the adapter reads a field of an argument record, and fails
// with "invalid args `{key}` for command `{command}`: {reason}".
#include "app/commands/args.hpp"
#include "records/enums.hpp"
#include "records/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvi::app::commands {

// Any readable kind (plain kinds, lists, declared records, wire-name enums), required.
template <records::json::JsonReadable T>
Result<T> command_arg(std::string_view command, std::string_view key, const CommandBody &body,
                      records::json::Hint hint = {}) {
    // A failed lookup and a failed decode differ in the reason alone; the command and key in the
    // text are the same.
    auto v = get_command_arg_value(command, key, body);
    if (!v)
        return fail(invalid_args_text(command, key, v.error().message));
    // T must be default-constructible. The object leaves this function only after a successful
    // decode, so a half-filled list or record never reaches the caller.
    T out{};
    // The first star opens the result, the second follows the pointer inside it to the JSON value.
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
    // Three outcomes: an error, a null pointer for an absent or null argument, or a pointer to the
    // value.
    auto v = get_command_arg_optional_value(command, key, body);
    if (!v)
        return fail(invalid_args_text(command, key, v.error().message));
    // This must stay ahead of the decode, which follows the pointer. The empty optional is a
    // success, so a caller can tell "not given" from "given but wrong".
    if (*v == nullptr)
        return std::optional<T>{};
    T out{};
    auto res = records::json::JsonCodec<T>::from_value(**v, out, hint);
    // A value that is present but does not decode is an error and is not treated as missing.
    if (!res)
        return fail(invalid_args_text(command, key, res.error().message));
    return std::optional<T>(std::move(out));
}

inline Result<bool> command_arg_bool(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg<bool>(c, k, b);
}
inline Result<std::string> command_arg_string(std::string_view c, std::string_view k,
                                              const CommandBody &b) {
    return command_arg<std::string>(c, k, b);
}
// A magnitude beyond the f32 range becomes an infinity.
inline Result<float> command_arg_f32(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg<float>(c, k, b);
}
// For values that get stored: refuses what is not finite as an f32.
inline Result<float> command_arg_finite_f32(std::string_view c, std::string_view k,
                                            const CommandBody &b) {
    // The hint is the sole difference from command_arg_f32: 1e39 is beyond the f32 range, so that
    // one gives an infinity and this one an error.
    return command_arg<float>(c, k, b, records::json::Hint{.finite = true});
}
inline Result<double> command_arg_f64(std::string_view c, std::string_view k,
                                      const CommandBody &b) {
    // No finite hint is passed here. A value such as 1e39, too large for a float, still fits a
    // double.
    return command_arg<double>(c, k, b);
}
inline Result<std::uint8_t> command_arg_u8(std::string_view c, std::string_view k,
                                           const CommandBody &b) {
    // A uint8_t holds 0 to 255. Nothing here checks the number, so the codec for the type decides
    // about one outside that range.
    return command_arg<std::uint8_t>(c, k, b);
}
inline Result<std::uint32_t> command_arg_u32(std::string_view c, std::string_view k,
                                             const CommandBody &b) {
    return command_arg<std::uint32_t>(c, k, b);
}
inline Result<std::uint64_t> command_arg_usize(std::string_view c, std::string_view k,
                                               const CommandBody &b) {
    // Same C++ type as command_arg_u64; the usize hint is what lets the codec tell the two apart.
    return command_arg<std::uint64_t>(c, k, b, records::json::Hint{.usize = true});
}
inline Result<std::int64_t> command_arg_i64(std::string_view c, std::string_view k,
                                            const CommandBody &b) {
    return command_arg<std::int64_t>(c, k, b);
}
inline Result<std::uint64_t> command_arg_u64(std::string_view c, std::string_view k,
                                             const CommandBody &b) {
    return command_arg<std::uint64_t>(c, k, b);
}

// The optional forms keep the type rules of the required ones: absent or null gives none, a value
// the codec refuses gives an error.
inline Result<std::optional<std::string>>
command_arg_optional_string(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg_optional<std::string>(c, k, b);
}
inline Result<std::optional<bool>> command_arg_optional_bool(std::string_view c, std::string_view k,
                                                             const CommandBody &b) {
    return command_arg_optional<bool>(c, k, b);
}
inline Result<std::optional<double>>
command_arg_optional_f64(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg_optional<double>(c, k, b);
}
inline Result<std::optional<std::uint64_t>>
command_arg_optional_usize(std::string_view c, std::string_view k, const CommandBody &b) {
    // Carries the same usize hint as the required form, so both read a given value alike.
    return command_arg_optional<std::uint64_t>(c, k, b, records::json::Hint{.usize = true});
}
inline Result<std::optional<std::uint32_t>>
command_arg_optional_u32(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg_optional<std::uint32_t>(c, k, b);
}

inline Result<std::vector<std::string>>
command_arg_string_list(std::string_view c, std::string_view k, const CommandBody &b) {
    // The list is decoded as one value: if the codec reports an error, the caller gets that error
    // and no partial list.
    return command_arg<std::vector<std::string>>(c, k, b);
}
inline Result<std::vector<std::uint8_t>> command_arg_u8_list(std::string_view c, std::string_view k,
                                                             const CommandBody &b) {
    return command_arg<std::vector<std::uint8_t>>(c, k, b);
}
inline Result<std::vector<float>> command_arg_f32_list(std::string_view c, std::string_view k,
                                                       const CommandBody &b) {
    return command_arg<std::vector<float>>(c, k, b);
}
inline Result<std::vector<std::int64_t>>
command_arg_i64_list(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg<std::vector<std::int64_t>>(c, k, b);
}
// Lists of records: command_arg<std::vector<Record>>(command, key, body).

inline Result<records::PlaybackMode>
command_arg_playback_mode(std::string_view c, std::string_view k, const CommandBody &b) {
    // The enum starts at its zero value inside command_arg. When the codec refuses a name, the
    // error is returned, so that zero value cannot pass for a chosen mode.
    return command_arg<records::PlaybackMode>(c, k, b);
}
inline Result<records::PlaylistScope>
command_arg_playlist_scope(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg<records::PlaylistScope>(c, k, b);
}
inline Result<records::LoopMode> command_arg_loop_mode(std::string_view c, std::string_view k,
                                                       const CommandBody &b) {
    return command_arg<records::LoopMode>(c, k, b);
}

} // namespace zorvi::app::commands
