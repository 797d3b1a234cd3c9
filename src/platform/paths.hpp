#pragma once
// The program's folders on Linux (XDG rules) and the checks for paths that come from outside.
// Resolvers only compute paths; the one exception is resolve_runtime_dir, which creates and
// checks its private folder.
#include "platform/error.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace zorvi::platform {

// Reverse-domain application identifier (16 characters), the data folders' last component.
inline constexpr std::string_view kAppId = "org.zorvi.studio";
static_assert(kAppId.size() == 16);

// Application data: `data_dir_flag` (--data-dir, made absolute) when given, else
// $XDG_DATA_HOME/<app id>, else $HOME/.local/share/<app id>.
Result<std::filesystem::path>
resolve_app_data_dir(const std::optional<std::filesystem::path> &data_dir_flag = std::nullopt);
// Local data: $XDG_DATA_HOME/<app id>, else $HOME/.local/share/<app id> (XDG has no separate
// machine-local data folder). The log folder is its "logs" subfolder.
Result<std::filesystem::path> resolve_local_data_dir();
Result<std::filesystem::path> resolve_log_dir();
// Music: XDG_MUSIC_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs)
// with $HOME expanded, else $HOME/Music.
Result<std::filesystem::path> resolve_music_dir();
// Runtime folder: $XDG_RUNTIME_DIR/zorvi, else /tmp/zorvi-<uid>. Created 0700 when missing;
// used only when it is a real directory (no link) owned by this user with mode 0700.
Result<std::filesystem::path> resolve_runtime_dir();
// The folder that holds the running program (from /proc/self/exe).
Result<std::filesystem::path> resolve_resource_dir();

// The program's shipped sounds: "sounds" in the program folder when it exists, else the
// canonical form of the folder the build wrote them to ("Sounds directory not found: {}").
Result<std::filesystem::path> resolve_sounds_dir();
// The same choice with both folders given.
Result<std::filesystem::path>
resolve_sounds_dir(const std::optional<std::filesystem::path> &resource_dir,
                   const std::filesystem::path &fallback);
// The build's folder of the shipped sounds.
std::filesystem::path build_sounds_dir();

// Creates `dir` (and missing parents, which get normal modes) with mode exactly 0700 when it
// does not exist; an existing directory is left as it is.
Result<void> create_private_dir(const std::filesystem::path &dir);
// Creates `file` empty when missing and sets its mode to exactly 0600 (never follows a link).
// For database files, before the database opens them.
Result<void> prepare_private_file(const std::filesystem::path &file);

// The checks for a path given from outside: it must begin with "/" ("File path must be
// absolute") and hold no ".." component and no NUL byte ("Path traversal not allowed").
Result<void> validate_user_path(std::string_view path);

} // namespace zorvi::platform
