#pragma once
// The recording and library folders in the desktop's file manager, and the restart.
#include "app/commands/adapter.hpp"
#include "app/dispatch.hpp"
#include "platform/error.hpp"

#include <optional>
#include <string>

namespace zorvi::studio {
class AudioEngine;
}

namespace zorvi::app::commands {

struct OptionalPathArg {
    std::optional<std::string> path;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<OptionalPathArg>("OptionalPathArg",
                                          j::field("path", &OptionalPathArg::path));
    }
};

// The settings' programme folder (the default when absent), created when missing, revealed.
Result<void> open_recordings_folder(studio::AudioEngine &e);
// An existing path revealed as it is; otherwise the default recordings folder's parent.
Result<void> reveal_library_folder(OptionalPathArg a);
// Hands the invocation to the shell's restart, which answers only when the restart failed.
void restart_app(CommandContext &ctx, Invocation &inv);

} // namespace zorvi::app::commands
