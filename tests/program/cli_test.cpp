#include "support/program_runner.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string_view>

namespace zorvi::test {
namespace {

TEST(Cli, VersionPrintsTheVersionLine) {
    ProgramRunner zorvi;
    ProcessResult r = zorvi.run({"--version"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "zorvi 0.21.1\n");
}

TEST(Cli, UnknownOptionExits2NamingIt) {
    struct Case {
        std::vector<std::string> args;
        const char *named;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--headless", "--frobnicate"}, "--frobnicate"},
        {{"--audio-host", "loud"}, "loud"},
        {{"--port"}, "--port"},
    };
    ProgramRunner zorvi;
    for (const auto &c : cases) {
        ProcessResult r = zorvi.run(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.named;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: zorvi"), std::string::npos) << r.err;
    }
}

// "2026-01-02T03:04:05.678Z INFO  target message": the shape of the studio's log records.
bool is_log_record(std::string_view line) {
    const std::string_view stamp = "dddd-dd-ddTdd:dd:dd.dddZ ";
    if (line.size() < stamp.size() + 6)
        return false;
    for (size_t i = 0; i < stamp.size(); ++i)
        if (stamp[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i]))
                            : line[i] != stamp[i])
            return false;
    std::string_view level = line.substr(stamp.size(), 6);
    for (std::string_view known : {"ERROR ", "WARN  ", "INFO  ", "DEBUG ", "TRACE "})
        if (level == known)
            return true;
    return false;
}

// The sound libraries' probing of absent cards and servers must not reach standard error: on a
// machine without them every line the studio prints is one of its own log records.
TEST(Cli, StartWithAutoAudioHostPrintsOnlyItsOwnLogRecords) {
    ProgramRunner zorvi;
    std::string error;
    ASSERT_TRUE(zorvi.start({"--audio-host", "auto"}, &error)) << error;
    // hang bound: start-up of an ASan build on a loaded machine, far above its usual second.
    auto address = zorvi.wait_for_line(std::chrono::seconds(120));
    ProgramExit exit = zorvi.stop();
    ASSERT_TRUE(address) << exit.err;
    EXPECT_NE(address->find("zorvi: studio at http://127.0.0.1:"), std::string::npos);
    std::istringstream lines(exit.err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(is_log_record(line)) << "not a log record: " << line;
}

} // namespace
} // namespace zorvi::test
