#pragma once
// studio.json in the private runtime folder: how tools and tests find a running studio.
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace zorvi::shell {

// Writes {"url","port","token","pid"} with mode 0600 (through a private temporary file and a
// rename, so a reader never sees half a file). Returns the file's path.
Result<std::filesystem::path> write_runtime_file(const std::filesystem::path &dir,
                                                 const std::string &url, std::uint16_t port,
                                                 const std::string &token);

} // namespace zorvi::shell
