/*
 * Shows folders in the desktop's file manager, creating a missing default folder first, and passes
 * a restart on to the shell.
 */
#include "app/commands/folder_commands.hpp"

#include "platform/file_manager/file_manager.hpp"
#include "studio/app_settings_ops.hpp"

#include <filesystem>
#include <system_error>

namespace zorvi::app::commands {

Result<void> open_recordings_folder(studio::AudioEngine &e) {
    records::AppSettings settings = studio::load_app_settings_record(e);
    std::filesystem::path folder = settings.program_recording_dir
                                       ? std::filesystem::path(*settings.program_recording_dir)
                                       : studio::default_recordings_dir();
    // With an error code a failed creation does not throw; the code is not read, so the answer
    // comes from reveal alone.
    std::error_code ec;
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    return platform::file_manager::reveal(folder);
}

Result<void> reveal_library_folder(OptionalPathArg a) {
    if (a.path && !a.path->empty()) {
        std::error_code ec;
        // symlink_status does not follow links, so a link whose target is gone still counts as
        // existing and is revealed itself.
        if (std::filesystem::exists(std::filesystem::symlink_status(*a.path, ec)))
            return platform::file_manager::reveal(*a.path);
    }
    std::filesystem::path parent = studio::default_recordings_path().parent_path();
    // A bare name has no parent, so the current directory is used instead.
    if (parent.empty())
        parent = ".";
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    return platform::file_manager::reveal(parent);
}

void restart_app(CommandContext &ctx, Invocation &inv) {
    // Without a restart hook nothing else would answer the invocation, so the error is sent here.
    if (!ctx.restart)
        return respond_error(inv, "Failed to restart zorvi: the shell cannot restart");
    ctx.restart(inv);
}

} // namespace zorvi::app::commands
