// Program entry. The studio itself is wired in by the shell; until then this parses the
// command line and reports the version.
#include "platform/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage = "usage: zorvi [--headless] [--port N] [--data-dir DIR] "
                               "[--audio-host auto|system|virtual] [--test-hooks] [--version]";

int usage_error(const std::string& message) {
    std::fprintf(stderr, "zorvi: %s\n%s\n", message.c_str(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    zorvi::log::configure_from_env();
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--version") {
            std::printf("zorvi %s\n", ZORVI_VERSION);
            return 0;
        }
        if (arg == "--headless" || arg == "--test-hooks") continue;
        if (arg == "--port" || arg == "--data-dir" || arg == "--audio-host") {
            if (i + 1 >= argc) return usage_error(std::string("option ") + argv[i] + " needs a value");
            std::string_view value = argv[++i];
            if (arg == "--audio-host" && value != "auto" && value != "system" && value != "virtual")
                return usage_error("unknown audio host '" + std::string(value) + "'");
            continue;
        }
        return usage_error("unknown option '" + std::string(arg) + "'");
    }
    std::printf("zorvi %s\n", ZORVI_VERSION);
    std::printf("The studio arrives with a later step; this build only checks its setup.\n");
    return 0;
}
