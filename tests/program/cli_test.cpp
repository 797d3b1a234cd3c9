#include "support/program_runner.hpp"

#include <gtest/gtest.h>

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
        const char* named;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--headless", "--frobnicate"}, "--frobnicate"},
        {{"--audio-host", "loud"}, "loud"},
        {{"--port"}, "--port"},
    };
    ProgramRunner zorvi;
    for (const auto& c : cases) {
        ProcessResult r = zorvi.run(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.named;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: zorvi"), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace zorvi::test
