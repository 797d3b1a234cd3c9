// Program entry: reads the command line and hands over to start-up with the shell's factory.
#include "app/options.hpp"
#include "app/run.hpp"
#include "platform/allocator.hpp"
#include "platform/log.hpp"
#include "shell/close_signals.hpp"
#include "shell/restart.hpp"
#include "shell/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

// Exit status is 2 for a bad command line, 0 once the version is printed, and otherwise whatever
// the run returns. The set-up calls come before parsing, so they happen on the early returns too.
int main(int argc, char **argv) {
    zorvi::shell::install_close_signals();
    zorvi::shell::take_restart_token();
    zorvi::platform::use_studio_allocator();
    zorvi::log::configure_from_env();
    // Starts one past argv[0], so the parser never sees the program's own name.
    std::vector<std::string> args(argv + 1, argv + argc);
    // An unset variable arrives as a null pointer.
    auto parsed = zorvi::app::parse_options(args, std::getenv("ZORVI_AUDIO_HOST"));
    if (auto *error = std::get_if<zorvi::app::UsageError>(&parsed)) {
        std::fprintf(stderr, "zorvi: %s\n%s\n", error->message.c_str(), zorvi::app::kUsage);
        return 2;
    }
    const auto &options = std::get<zorvi::app::Options>(parsed);
    if (options.version) {
        std::printf("zorvi %s\n", ZORVI_VERSION);
        return 0;
    }
    return zorvi::app::run(options, zorvi::shell::make_shell);
}
