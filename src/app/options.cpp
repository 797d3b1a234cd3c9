/*
 * Turns the argument list into Options, stopping at the first usage error. Flags are handled left
 * to right over the defaults, so a repeated option keeps its last value, and the environment's
 * audio host is considered only after the loop.
 */
#include "app/options.hpp"

#include <charconv>

namespace zorvi::app {

namespace {
bool known_host(std::string_view h) {
    return h == "auto" || h == "system" || h == "virtual";
}
} // namespace

std::variant<Options, UsageError> parse_options(const std::vector<std::string> &args,
                                                const char *audio_host_env) {
    Options o;
    bool host_given = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--version") {
            o.version = true;
        } else if (arg == "--headless") {
            o.headless = true;
        } else if (arg == "--test-hooks") {
            o.test_hooks = true;
        } else if (arg == "--port" || arg == "--data-dir" || arg == "--audio-host") {
            // The following argument is taken as the value whatever it looks like: "--port
            // --headless" fails as an invalid port instead of setting headless.
            if (i + 1 >= args.size())
                return UsageError{"option " + arg + " needs a value"};
            const std::string &value = args[++i];
            if (arg == "--port") {
                unsigned port = 0;
                auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
                // The whole text must be a number from 1 to 65535: "80x" stops before its end, and
                // "0" and "70000" fail the range. The check also makes the narrowing cast below
                // lossless.
                if (ec != std::errc() || end != value.data() + value.size() || port == 0 ||
                    port > 65535)
                    return UsageError{"invalid port '" + value + "'"};
                o.port = static_cast<std::uint16_t>(port);
            } else if (arg == "--data-dir") {
                if (value.empty())
                    return UsageError{"option --data-dir needs a value"};
                o.data_dir = std::filesystem::path(value);
            } else {
                if (!known_host(value))
                    return UsageError{"unknown audio host '" + value + "'"};
                o.audio_host = value;
                host_given = true;
            }
        } else {
            return UsageError{"unknown option '" + arg + "'"};
        }
    }
    // With the flag given, the variable is not even validated; an empty one counts as unset.
    if (!host_given && audio_host_env && *audio_host_env) {
        if (!known_host(audio_host_env))
            return UsageError{"unknown audio host '" + std::string(audio_host_env) +
                              "' in ZORVI_AUDIO_HOST"};
        o.audio_host = audio_host_env;
    }
    return o;
}

} // namespace zorvi::app
