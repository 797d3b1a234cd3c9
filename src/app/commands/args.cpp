/*
 * Looks up one argument in a command's body and words the failures. Both lookups refuse a bytes
 * body before they touch the JSON, then part ways on a missing value: the required one fails, the
 * optional one answers nullptr. Neither copies what it finds, so the body must outlive the pointer
 * it gets back.
 */
#include "app/commands/args.hpp"

#include "app/commands/arg_records.hpp"
#include "app/frame.hpp"

#include <fmt/format.h>

namespace zorvi::app::commands {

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
    // Tested before the payload kind, so an empty key gets this text even with a bytes body.
    if (key.empty())
        return fail(fmt::format("command {} has an argument with no name with a non-optional value",
                                command));
    if (body.is_bytes())
        return fail(fmt::format(
            "command {} expected a value for key {} but the IPC call used a bytes payload", command,
            key));
    // A body that is not an object has no members.
    const JsonValue *v = body.json().find(key);
    // Only an absent key fails. A key present with null passes and is left to whoever reads the
    // value.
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
    // Absent and null fold into one successful nullptr, so a caller has to test the pointer as
    // well as the Result.
    if (!v || v->is_null())
        return static_cast<const JsonValue *>(nullptr);
    return v;
}

} // namespace zorvi::app::commands
