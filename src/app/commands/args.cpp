#include "app/commands/args.hpp"

#include "app/commands/arg_records.hpp"
#include "app/frame.hpp"

#include <fmt/format.h>

namespace zorvi::app::commands {

namespace json = records::json;

Result<void> check_path(std::string_view path) {
    auto ok = validate_file_path(path);
    if (!ok)
        return std::unexpected(ok.error());
    return {};
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Result<const JsonValue *> get_command_arg_value(std::string_view command, std::string_view key,
                                                const CommandBody &body) {
    if (key.empty())
        return fail(fmt::format("command {} has an argument with no name with a non-optional value",
                                command));
    if (body.is_bytes())
        return fail(fmt::format(
            "command {} expected a value for key {} but the IPC call used a bytes payload", command,
            key));
    // A body that is not an object has no members.
    const JsonValue *v = body.json().find(key);
    if (!v)
        return fail(fmt::format("command {} missing required key {}", command, key));
    return v;
}

Result<const JsonValue *> get_command_arg_optional_value(std::string_view command,
                                                         std::string_view key,
                                                         const CommandBody &body) {
    if (body.is_bytes())
        return fail(fmt::format(
            "command {} expected a value for key {} but the IPC call used a bytes payload", command,
            key));
    const JsonValue *v = body.json().find(key);
    if (!v || v->is_null())
        return static_cast<const JsonValue *>(nullptr);
    return v;
}

Result<bool> command_arg_bool(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg<bool>(c, k, b);
}
Result<std::string> command_arg_string(std::string_view c, std::string_view k,
                                       const CommandBody &b) {
    return command_arg<std::string>(c, k, b);
}
Result<float> command_arg_f32(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg<float>(c, k, b);
}
Result<float> command_arg_finite_f32(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg<float>(c, k, b, json::Hint{.finite = true});
}
Result<double> command_arg_f64(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg<double>(c, k, b);
}
Result<std::uint8_t> command_arg_u8(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg<std::uint8_t>(c, k, b);
}
Result<std::uint32_t> command_arg_u32(std::string_view c, std::string_view k,
                                      const CommandBody &b) {
    return command_arg<std::uint32_t>(c, k, b);
}
Result<std::uint64_t> command_arg_usize(std::string_view c, std::string_view k,
                                        const CommandBody &b) {
    return command_arg<std::uint64_t>(c, k, b, json::Hint{.usize = true});
}
Result<std::int64_t> command_arg_i64(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg<std::int64_t>(c, k, b);
}
Result<std::uint64_t> command_arg_u64(std::string_view c, std::string_view k,
                                      const CommandBody &b) {
    return command_arg<std::uint64_t>(c, k, b);
}

Result<std::optional<std::string>>
command_arg_optional_string(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg_optional<std::string>(c, k, b);
}
Result<std::optional<bool>> command_arg_optional_bool(std::string_view c, std::string_view k,
                                                      const CommandBody &b) {
    return command_arg_optional<bool>(c, k, b);
}
Result<std::optional<double>> command_arg_optional_f64(std::string_view c, std::string_view k,
                                                       const CommandBody &b) {
    return command_arg_optional<double>(c, k, b);
}
Result<std::optional<std::uint64_t>>
command_arg_optional_usize(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg_optional<std::uint64_t>(c, k, b, json::Hint{.usize = true});
}
Result<std::optional<std::uint32_t>>
command_arg_optional_u32(std::string_view c, std::string_view k, const CommandBody &b) {
    return command_arg_optional<std::uint32_t>(c, k, b);
}

Result<std::vector<std::string>> command_arg_string_list(std::string_view c, std::string_view k,
                                                         const CommandBody &b) {
    return command_arg<std::vector<std::string>>(c, k, b);
}
Result<std::vector<std::uint8_t>> command_arg_u8_list(std::string_view c, std::string_view k,
                                                      const CommandBody &b) {
    return command_arg<std::vector<std::uint8_t>>(c, k, b);
}
Result<std::vector<float>> command_arg_f32_list(std::string_view c, std::string_view k,
                                                const CommandBody &b) {
    return command_arg<std::vector<float>>(c, k, b);
}
Result<std::vector<std::int64_t>> command_arg_i64_list(std::string_view c, std::string_view k,
                                                       const CommandBody &b) {
    return command_arg<std::vector<std::int64_t>>(c, k, b);
}

Result<records::PlaybackMode> command_arg_playback_mode(std::string_view c, std::string_view k,
                                                        const CommandBody &b) {
    return command_arg<records::PlaybackMode>(c, k, b);
}
Result<records::PlaylistScope> command_arg_playlist_scope(std::string_view c, std::string_view k,
                                                          const CommandBody &b) {
    return command_arg<records::PlaylistScope>(c, k, b);
}
Result<records::LoopMode> command_arg_loop_mode(std::string_view c, std::string_view k,
                                                const CommandBody &b) {
    return command_arg<records::LoopMode>(c, k, b);
}

} // namespace zorvi::app::commands
