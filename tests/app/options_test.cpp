/*
 * Feeds argument lists to the option parser and looks at which alternative of its variant comes
 * back, the filled options or a usage error. The second argument carries the environment's choice
 * of audio host, with nullptr for unset, so the cases need not touch the process environment.
 */
#include "app/options.hpp"

#include <gtest/gtest.h>

namespace zorvi::app {
namespace {

TEST(Options, ReadsEveryFlag) {
    auto r = parse_options({"--headless", "--port", "47811", "--data-dir", "/tmp/d", "--audio-host",
                            "virtual", "--test-hooks"},
                           nullptr);
    ASSERT_TRUE(std::holds_alternative<Options>(r));
    const auto &o = std::get<Options>(r);
    EXPECT_TRUE(o.headless);
    EXPECT_TRUE(o.test_hooks);
    EXPECT_EQ(o.port, 47811);
    EXPECT_EQ(o.data_dir, std::filesystem::path("/tmp/d"));
    EXPECT_EQ(o.audio_host, "virtual");
}

// The audio host is settled in three steps: the flag wins over the environment, and the
// environment over "auto". With both given, "system" from the flag beats "virtual".
TEST(Options, DefaultsAndTheEnvironment) {
    auto d = std::get<Options>(parse_options({}, nullptr));
    EXPECT_EQ(d.port, 47810);
    EXPECT_EQ(d.audio_host, "auto");
    EXPECT_FALSE(d.test_hooks);
    EXPECT_EQ(std::get<Options>(parse_options({}, "virtual")).audio_host, "virtual");
    EXPECT_EQ(std::get<Options>(parse_options({"--audio-host", "system"}, "virtual")).audio_host,
              "system");
}

// 0 and 65536 sit just outside the ports 1 to 65535, and "12ab" shows that digits followed by
// other text are refused, not read as 12.
TEST(Options, BadCommandLinesNameTheirFault) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--port"}, "option --port needs a value"},
        {{"--port", "0"}, "invalid port '0'"},
        {{"--port", "65536"}, "invalid port '65536'"},
        {{"--port", "12ab"}, "invalid port '12ab'"},
        {{"--audio-host", "alsa"}, "unknown audio host 'alsa'"},
        {{"--data-dir"}, "option --data-dir needs a value"},
    };
    for (const auto &c : cases) {
        auto r = parse_options(c.args, nullptr);
        // Asserted, not expected: std::get on the other alternative would throw and hide which row
        // failed.
        ASSERT_TRUE(std::holds_alternative<UsageError>(r)) << c.message;
        EXPECT_EQ(std::get<UsageError>(r).message, c.message);
    }
    // A value from the environment is held to the same check as the flag, even with no arguments
    // at all.
    auto env = parse_options({}, "loud");
    ASSERT_TRUE(std::holds_alternative<UsageError>(env));
}

} // namespace
} // namespace zorvi::app
