/*
 * Checks how stored settings become the compliance recorder's command and how that command reaches
 * the recorder's channel. The first two tests build commands inside a temporary home, one with a
 * stored folder and one that has to work out and create a default. The last sends a command
 * through a real bounded channel, then again after the receiver has been destroyed.
 */
#include "studio/recording_settings.hpp"

#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <variant>

namespace zorvi::studio {
using audio::ConfigureCompliance;
using audio::RecorderCommand;

namespace {

namespace fs = std::filesystem;

// The numbers all differ, so two fields swapped in the mapping would show.
TEST(RecordingSettings, CommandCarriesEveryComplianceValue) {
    test::TempHome home;
    records::AppSettings s;
    s.compliance_logger_enabled = true;
    s.compliance_logger_format = "wav";
    s.min_disk_free_mb = 1234;
    s.compliance_logger_bitrate = 96;
    s.compliance_logger_segment_mins = 15;
    s.compliance_logger_retention_days = 7;
    // This path lies under the temporary root and is never made here, which gives the last check
    // its meaning.
    s.compliance_logger_dir = (home.root() / "stored" / "logs").string();
    ConfigureCompliance c = compliance_command_for(s);
    EXPECT_EQ(c.folder, *s.compliance_logger_dir);
    EXPECT_EQ(c.format, "wav");
    EXPECT_EQ(c.min_free_mb, 1234u);
    EXPECT_EQ(c.bitrate_kbps, 96u);
    EXPECT_EQ(c.segment_minutes, 15u);
    EXPECT_EQ(c.retention_days, 7u);
    EXPECT_TRUE(c.enabled);
    // A stored folder is the recorder's to create, not this step's.
    EXPECT_FALSE(fs::exists(*s.compliance_logger_dir));
}

TEST(RecordingSettings, AbsentFolderIsTheCreatedDefaultUnderTheMusicFolder) {
    struct Case {
        const char *name;
        bool user_dirs;
        bool home;
    };
    for (const Case c : {Case{"HOME/Music", false, true}, Case{"user-dirs Music", true, true},
                         Case{"no HOME", false, false}}) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        fs::path expected = home.home() / "Music" / "Zorvi" / "Compliance";
        if (c.user_dirs) {
            fs::create_directories(home.config_home());
            // This entry must win over the plain Music folder, and its $HOME must be expanded: the
            // result is Tunes/Zorvi/Compliance under the temporary home.
            std::ofstream(home.config_home() / "user-dirs.dirs")
                << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n";
            expected = home.home() / "Tunes" / "Zorvi" / "Compliance";
        }
        fs::path cwd = fs::current_path();
        if (!c.home) {
            // Without HOME the default is the relative path "compliance", created under the
            // current directory. Moving to the temporary root first keeps that folder out of
            // wherever the tests were started.
            home.set_env("HOME", std::nullopt);
            fs::current_path(home.root());
            expected = "compliance";
        }
        ConfigureCompliance cmd = compliance_command_for(records::AppSettings{});
        EXPECT_EQ(cmd.folder, expected.string());
        EXPECT_TRUE(fs::is_directory(c.home ? expected : home.root() / expected));
        // Restored before this round's TempHome goes out of scope, so the process doesn't stay
        // inside its folder and the next round starts from the original directory.
        fs::current_path(cwd);
    }
}

TEST(RecordingSettings, SendReachesTheRecorderOrFailsOnceItIsGone) {
    auto [tx, rx] = platform::bounded_channel<RecorderCommand>(4);
    ConfigureCompliance c;
    c.folder = "/x";
    c.retention_days = 3;
    ASSERT_TRUE(send_compliance_command(tx, c));
    // The channel holds a variant of commands, so the test checks which alternative arrived before
    // reading it.
    auto [status, got] = rx.try_recv();
    ASSERT_TRUE(got);
    ASSERT_TRUE(std::holds_alternative<ConfigureCompliance>(*got));
    EXPECT_EQ(std::get<ConfigureCompliance>(*got).retention_days, 3u);
    { auto gone = std::move(rx); }
    // The block above moved the receiver into a local that died at its closing brace, so this send
    // finds no one at the other end and must return an error.
    auto sent = send_compliance_command(tx, c);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(),
              "Failed to send ConfigureCompliance: sending on a disconnected channel");
}

} // namespace
} // namespace zorvi::studio
