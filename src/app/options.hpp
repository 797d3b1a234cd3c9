#pragma once
// The command line: zorvi [--headless] [--port N] [--data-dir DIR]
// [--audio-host auto|system|virtual] [--test-hooks] [--version]
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorvi::app {

inline constexpr const char *kUsage =
    "usage: zorvi [--headless] [--port N] [--data-dir DIR] "
    "[--audio-host auto|system|virtual] [--test-hooks] [--version]";

struct Options {
    bool headless = false;
    bool test_hooks = false;
    bool version = false;
    std::uint16_t port = 47810;
    std::optional<std::filesystem::path> data_dir;
    std::string audio_host = "auto"; // --audio-host, else ZORVI_AUDIO_HOST, else auto
};

struct UsageError {
    std::string message;
};

// `audio_host_env` is the value of ZORVI_AUDIO_HOST, when set; the flag wins over it.
std::variant<Options, UsageError> parse_options(const std::vector<std::string> &args,
                                                const char *audio_host_env);

} // namespace zorvi::app
