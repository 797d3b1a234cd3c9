#pragma once
// Shows folders and files in the desktop's file manager. The opener is started by argument
// vector (never a shell) with descriptors from 3 up closed, and is reaped in the background.
#include "platform/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace zorvi::platform::file_manager {

// "file://" and the absolute path with every byte but A-Z a-z 0-9 - . _ ~ / as upper-case %XX.
std::string file_uri(std::string_view absolute_path);

// A regular file: shown selected by the session bus's file manager (2 s), else its folder is
// opened ("Failed to reveal file: {}"). Anything else must be an existing folder, opened
// itself ("Failed to open folder: {}"). {} is the system's text.
Result<void> reveal(const std::filesystem::path &path);

} // namespace zorvi::platform::file_manager
