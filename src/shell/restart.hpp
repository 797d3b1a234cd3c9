#pragma once
// Running the program again in this process: the same path, arguments and launch token.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::shell {

// Takes the token a restart handed over (ZORVI_RESTART_TOKEN) out of the environment. Called
// first thing in main, before any thread or child could see it.
void take_restart_token();
// The token taken, when it has the form of a launch token.
std::optional<std::string> restart_token();

struct ProgramImage {
    std::filesystem::path path;    // what /proc/self/exe named at start
    std::vector<std::string> argv; // the original arguments, argv[0] included
};
// Read at start-up: after an update is renamed over the program, /proc/self/exe names the
// deleted file.
ProgramImage current_program_image();

// Marks every descriptor from 3 up close-on-exec and replaces the process with the image,
// passing `token` when given. Returns only on failure, with the system's text.
std::string exec_image(const ProgramImage &image, const std::optional<std::string> &token);

} // namespace zorvi::shell
