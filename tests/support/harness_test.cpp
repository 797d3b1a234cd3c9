#include "support/net.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace zorvi::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::optional<std::string> env(const char *name) {
    const char *v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(TempHome, SetsItsOwnFoldersAndPutsTheOldEnvironmentBack) {
    auto before_home = env("HOME");
    auto before_tz = env("TZ");
    setenv("ZORVI_PROBE", "outer", 1);
    fs::path root;
    {
        TempHome home;
        root = home.root();
        EXPECT_EQ(env("HOME"), home.home().string());
        EXPECT_EQ(env("XDG_DATA_HOME"), home.data_home().string());
        EXPECT_EQ(env("XDG_CONFIG_HOME"), home.config_home().string());
        EXPECT_EQ(env("XDG_RUNTIME_DIR"), home.runtime_dir().string());
        EXPECT_EQ(env("TZ"), "UTC");
        struct stat st {};
        ASSERT_EQ(stat(home.runtime_dir().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        home.set_env("ZORVI_PROBE", std::nullopt);
        home.set_env("ZORVI_PROBE", "inner"); // the first saved value is what comes back
        EXPECT_EQ(env("ZORVI_PROBE"), "inner");
        home.write_file("home/a/b.txt", "x");
        fs::permissions(home.home() / "a", fs::perms::none, fs::perm_options::replace);
    }
    EXPECT_FALSE(fs::exists(root)); // removed, read-only folders too
    EXPECT_EQ(env("HOME"), before_home);
    EXPECT_EQ(env("TZ"), before_tz);
    EXPECT_EQ(env("ZORVI_PROBE"), "outer");
    unsetenv("ZORVI_PROBE");
}

TEST(Process, RunCollectsOutputsAndExitCodes) {
    struct Case {
        std::vector<std::string> argv;
        int code;
        const char *out;
        const char *err;
    } cases[] = {
        {{"sh", "-c", "printf 'a\\nb'; printf oops >&2"}, 0, "a\nb", "oops"},
        {{"sh", "-c", "exit 3"}, 3, "", ""},
        {{"sh", "-c", "kill -TERM $$"}, 128 + 15, "", ""},
        {{"sh", "-c", "echo \"$ZORVI_PROBE\""}, 0, "from options\n", ""},
    };
    ProcessOptions options;
    options.env["ZORVI_PROBE"] = "from options";
    for (const auto &c : cases) {
        ProcessResult r = run_process(c.argv, options);
        EXPECT_EQ(r.exit_code, c.code) << c.argv.back();
        EXPECT_EQ(r.out, c.out) << c.argv.back();
        EXPECT_EQ(r.err, c.err) << c.argv.back();
    }
    ProcessResult missing = run_process({"zorvi-no-such-program"});
    EXPECT_EQ(missing.exit_code, 127);
    EXPECT_NE(missing.err.find("zorvi-no-such-program"), std::string::npos);

    ProcessOptions quick;
    // hang bound: not a bound, far shorter than the child's 30 s so that the kill is what ends it.
    quick.timeout = 200ms;
    ProcessResult hung = run_process({"sleep", "30"}, quick);
    EXPECT_TRUE(hung.timed_out);
    EXPECT_FALSE(hung.ok());
}

TEST(Process, ChildGivesItsFirstLineAndStopsOnSigterm) {
    TempDir dir;
    ChildProcess child;
    // "warn" goes first: a TERM right after "ready" must not race the shell still writing it.
    ASSERT_TRUE(child.start({"sh", "-c", "echo warn >&2; echo ready; exec sleep 30"}, dir.path()));
    // hang bound: a shell's first line on a slow, busy machine.
    EXPECT_EQ(child.wait_for_stdout_line(60s), "ready");
    EXPECT_TRUE(child.running());
    EXPECT_EQ(child.stop(), 128 + 15);
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.stderr_text(), "warn\n");

    ChildProcess ignores_term;
    ASSERT_TRUE(ignores_term.start({"sh", "-c", "trap '' TERM; echo x; while :; do sleep 1; done"},
                                   dir.path()));
    // hang bound: a shell's first line on a slow, busy machine.
    ASSERT_TRUE(ignores_term.wait_for_stdout_line(60s));
    // hang bound: not a bound, the child ignores TERM, so any grace ends in the kill.
    EXPECT_EQ(ignores_term.stop(15, 300ms), 128 + 9); // killed after the grace period
}

TEST(Net, PortPairIsBindable) {
    int p = free_port_pair();
    ASSERT_GT(p, 0);
    EXPECT_GT(free_port(), 0);
    // hang bound: nothing listens there: refused at once.
    EXPECT_FALSE(http_get("http://127.0.0.1:" + std::to_string(p) + "/", 1s));
}

} // namespace
} // namespace zorvi::test
