// Program entry: reads the command line and hands over to start-up with the shell's factory.
#include "lib/options.hpp"
#include "lib/run.hpp"
#include "platform/log.hpp"
#include "shell/close_signals.hpp"
#include "shell/restart.hpp"
#include "shell/shell.hpp"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

int main(int argc, char **argv) {
    zorvi::shell::install_close_signals();
    zorvi::shell::take_restart_token();
    // Decoded tracks are buffers of tens of megabytes, allocated on the loader thread and freed
    // wherever the deck lets go of them. With glibc's sliding mmap threshold they land in the
    // heap after the first free and the studio's memory creeps up track after track; a fixed
    // threshold maps each one and hands it back on free.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    zorvi::log::configure_from_env();
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = zorvi::lib::parse_options(args, std::getenv("ZORVI_AUDIO_HOST"));
    if (auto *error = std::get_if<zorvi::lib::UsageError>(&parsed)) {
        std::fprintf(stderr, "zorvi: %s\n%s\n", error->message.c_str(), zorvi::lib::kUsage);
        return 2;
    }
    const auto &options = std::get<zorvi::lib::Options>(parsed);
    if (options.version) {
        std::printf("zorvi %s\n", ZORVI_VERSION);
        return 0;
    }
    return zorvi::lib::run(options, zorvi::shell::make_shell);
}
