/*
 * Checks how the data, log, music, runtime and resource folders are chosen, how private folders
 * and files get their modes, and which user paths are accepted. The Paths tests use the home tree
 * and environment of TempHomeTest and change variables between calls, which works because the
 * resolvers read them afresh. The log and music resolvers only compute a path, while
 * resolve_runtime_dir also creates its folder.
 */
#include "platform/paths.hpp"

#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvi::platform {
namespace {
namespace fs = std::filesystem;
using test::TempHomeTest;

// lstat looks at a link itself, not its target. The mask keeps the permission, setuid, setgid and
// sticky bits and drops the file type, so a folder with st_mode 040700 gives 0700.
unsigned mode_of(const fs::path &p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Sets the umask for one scope, so modes must come from explicit calls, not from the mask.
class UmaskGuard {
public:
    // umask sets the new mask and returns the old one, which the destructor puts back. It applies
    // to the whole process, not to one thread.
    explicit UmaskGuard(mode_t mask) : old_(umask(mask)) {}
    ~UmaskGuard() { umask(old_); }

private:
    mode_t old_;
};

using Paths = TempHomeTest;

TEST(AppId, IsSixteenCharacterReverseDomain) {
    EXPECT_EQ(kAppId.size(), 16u);
    EXPECT_EQ(std::count(kAppId.begin(), kAppId.end(), '.'), 2);
}

TEST_F(Paths, AppDataPrefersFlagThenXdgThenHome) {
    EXPECT_EQ(resolve_app_data_dir(fs::path("/srv/station")).value(), fs::path("/srv/station"));
    // A relative flag is taken from the working directory, so the result is absolute.
    EXPECT_EQ(resolve_app_data_dir(fs::path("rel/dir")).value(),
              (fs::current_path() / "rel/dir").lexically_normal());
    EXPECT_EQ(resolve_app_data_dir().value(), home_.data_home() / "org.zorvi.studio");

    struct Case {
        const char *what;
        std::optional<std::string> xdg;
    } ignored[] = {{"unset", std::nullopt}, {"empty", ""}, {"relative", "data"}};
    for (const auto &c : ignored) {
        // A value that is unset, empty or relative counts as not given, and the folder under HOME
        // is used.
        home_.set_env("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(resolve_app_data_dir().value(), home_.home() / ".local/share/org.zorvi.studio")
            << c.what;
        EXPECT_EQ(resolve_local_data_dir().value(), home_.home() / ".local/share/org.zorvi.studio")
            << c.what;
        EXPECT_EQ(resolve_log_dir().value(), home_.home() / ".local/share/org.zorvi.studio/logs")
            << c.what;
    }
}

TEST_F(Paths, ResolversFailWithoutHomeAndCreateNothing) {
    EXPECT_EQ(resolve_log_dir().value(), home_.data_home() / "org.zorvi.studio/logs");
    EXPECT_FALSE(fs::exists(home_.data_home() / "org.zorvi.studio"));
    EXPECT_FALSE(fs::exists(home_.home() / "Music"));
    ASSERT_TRUE(resolve_music_dir());
    EXPECT_FALSE(fs::exists(home_.home() / "Music"));

    // With XDG_DATA_HOME gone, HOME is the only source left; otherwise the data folder would still
    // resolve and its expected failure would not appear.
    home_.set_env("XDG_DATA_HOME", std::nullopt);
    for (auto home : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
        home_.set_env("HOME", home);
        EXPECT_FALSE(resolve_app_data_dir());
        EXPECT_FALSE(resolve_music_dir());
        EXPECT_TRUE(resolve_app_data_dir(fs::path("/x"))); // the flag needs no home
    }
}

TEST_F(Paths, MusicFromUserDirsWithHomeExpanded) {
    // Values that do not count, whether relative, commented out or under a longer key such as
    // XDG_MUSIC_DIRX, fall back to Music in the home folder.
    struct Case {
        const char *what;
        const char *file;             // nullptr: no user-dirs.dirs
        fs::path expected_under_home; // empty: absolute expectation below
        const char *absolute;
    } cases[] = {
        {"no file", nullptr, "Music", nullptr},
        {"home relative",
         "# written by a tool\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_MUSIC_DIR=\"$HOME/Audio/Tunes\"\n",
         "Audio/Tunes", nullptr},
        {"absolute", "XDG_MUSIC_DIR=\"/srv/music\"\n", "", "/srv/music"},
        {"escaped quote", "XDG_MUSIC_DIR=\"$HOME/My \\\"Best\\\"\"\n", "My \"Best\"", nullptr},
        {"relative value ignored", "XDG_MUSIC_DIR=\"Music2\"\n", "Music", nullptr},
        {"commented out", "#XDG_MUSIC_DIR=\"$HOME/Nope\"\n", "Music", nullptr},
        {"other key only", "XDG_MUSIC_DIRX=\"$HOME/Nope\"\n", "Music", nullptr},
    };
    for (const auto &c : cases) {
        // Clears the file of the case before, so that each case sees only its own; remove does
        // nothing when there is none.
        fs::remove(home_.config_home() / "user-dirs.dirs");
        if (c.file)
            home_.write_file("config/user-dirs.dirs", c.file);
        fs::path expected =
            c.absolute ? fs::path(c.absolute) : home_.home() / c.expected_under_home;
        EXPECT_EQ(resolve_music_dir().value(), expected) << c.what;
    }
}

TEST_F(Paths, MusicReadsConfigUnderHomeWhenXdgConfigIsRelative) {
    home_.write_file("home/.config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/FromDotConfig\"\n");
    home_.write_file("config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/FromXdg\"\n");
    EXPECT_EQ(resolve_music_dir().value(), home_.home() / "FromXdg");
    // A relative XDG_CONFIG_HOME is ignored, so the lookup moves to .config under HOME; the two
    // files name different folders to show which was read.
    home_.set_env("XDG_CONFIG_HOME", "config");
    EXPECT_EQ(resolve_music_dir().value(), home_.home() / "FromDotConfig");
}

TEST_F(Paths, RuntimeDirIsCreatedPrivate) {
    // With no mask a folder made with default modes would be 0777, so 0700 has to be asked for.
    UmaskGuard mask(0);
    auto dir = resolve_runtime_dir();
    ASSERT_TRUE(dir) << dir.error().text();
    EXPECT_EQ(*dir, home_.runtime_dir() / "zorvi");
    EXPECT_EQ(mode_of(*dir), 0700u);
    EXPECT_TRUE(resolve_runtime_dir()); // again, now that it exists
}

TEST_F(Paths, RuntimeDirRefusesLinksAndLooseModes) {
    fs::path dir = home_.runtime_dir() / "zorvi";
    fs::path elsewhere = home_.root() / "elsewhere";
    fs::create_directory(elsewhere);
    // The target gets mode 0700, so only being reached through a link can cause the refusal.
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(elsewhere, dir);
    auto linked = resolve_runtime_dir();
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().text().find("not a real directory"), std::string::npos);

    fs::remove(dir);
    fs::create_directory(dir);
    // 0700 + 0040 + 0010 gives the 0750 that the message must name.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    auto loose = resolve_runtime_dir();
    ASSERT_FALSE(loose);
    EXPECT_NE(loose.error().text().find("mode 0750"), std::string::npos) << loose.error().text();

    fs::remove(dir);
    home_.write_file("run/zorvi", "not a folder");
    EXPECT_FALSE(resolve_runtime_dir());
}

TEST_F(Paths, RuntimeDirFallsBackToTmpPerUser) {
    for (auto value : {std::optional<std::string>(), std::optional<std::string>(""),
                       std::optional<std::string>("run")}) {
        home_.set_env("XDG_RUNTIME_DIR", value);
        // User 1000 gets /tmp/zorvi-1000. This path lies outside the temporary home and may
        // survive from an earlier run, hence the two outcomes.
        fs::path expected = "/tmp/zorvi-" + std::to_string(getuid());
        auto dir = resolve_runtime_dir();
        if (dir) {
            EXPECT_EQ(*dir, expected);
            EXPECT_EQ(mode_of(expected), 0700u);
        } else {
            // Only acceptable when something unsafe already sits there.
            EXPECT_NE(dir.error().text().find(expected.string()), std::string::npos);
        }
    }
}

TEST(ResourceDir, IsTheProgramFolder) {
    auto dir = resolve_resource_dir();
    ASSERT_TRUE(dir) << dir.error().text();
    // The kernel's link to the running program, so the answer does not depend on the working
    // directory.
    EXPECT_EQ(*dir, fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_TRUE(dir->is_absolute());
}

TEST_F(Paths, PrivateDirAndFileGetExactModesDespiteUmask) {
    UmaskGuard mask(0);
    fs::path dir = home_.root() / "a/b/org.zorvi.studio";
    ASSERT_TRUE(create_private_dir(dir));
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(home_.root() / "a/b"), 0777u); // parents keep normal modes

    fs::path db = dir / "station.db";
    ASSERT_TRUE(prepare_private_file(db));
    EXPECT_EQ(mode_of(db), 0600u);

    // An existing database written with a loose mode is tightened; its content stays.
    fs::path old_db = home_.write_file("old.db", "SQLite format 3");
    fs::permissions(old_db, fs::perms(0644), fs::perm_options::replace);
    ASSERT_TRUE(prepare_private_file(old_db));
    EXPECT_EQ(mode_of(old_db), 0600u);
    // The text written above is 15 bytes long, so the file was not truncated.
    EXPECT_EQ(fs::file_size(old_db), 15u);

    // An existing folder is left as it is; a file in the way is an error.
    fs::permissions(dir, fs::perms(0750), fs::perm_options::replace);
    ASSERT_TRUE(create_private_dir(dir));
    EXPECT_EQ(mode_of(dir), 0750u);
    EXPECT_FALSE(create_private_dir(db));
}

TEST_F(Paths, PrivateFileRefusesALink) {
    fs::path target = home_.write_file("target", "x");
    fs::permissions(target, fs::perms(0644), fs::perm_options::replace);
    fs::create_symlink(target, home_.root() / "link.db");
    EXPECT_FALSE(prepare_private_file(home_.root() / "link.db"));
    // Had the mode been set through the link, the target would now be 0600.
    EXPECT_EQ(mode_of(target), 0644u);
}

TEST(ValidateUserPath, PosixRules) {
    using namespace std::string_literals;
    struct Case {
        // Built with the s suffix where a NUL is inside: from a plain literal the string would end
        // at the NUL, and /music/a.mp3 would pass.
        std::string path;
        const char *error; // nullptr: accepted
    } cases[] = {
        {"/music/a.mp3", nullptr},
        {"/", nullptr},
        {"/music/a..b/x...mp3", nullptr},
        {"/music/..hidden/.x", nullptr},
        {"/music/./a.mp3", nullptr},
        {"/music//a.mp3", nullptr},
        {"/music/back\\slash.mp3", nullptr},
        {"", "File path must be absolute"},
        {"music/a.mp3", "File path must be absolute"},
        {"../etc/passwd", "File path must be absolute"},
        {"./a.mp3", "File path must be absolute"},
        {"~/a.mp3", "File path must be absolute"},
        {"/music/../etc/passwd", "Path traversal not allowed"},
        {"/..", "Path traversal not allowed"},
        {"/music/..", "Path traversal not allowed"},
        {"/music/../", "Path traversal not allowed"},
        {"/music/a.mp3\0.wav"s, "Path traversal not allowed"},
        {"rel\0"s, "File path must be absolute"},
    };
    // Being absolute is tested first, so ../etc/passwd gets that error. Then only a whole ..
    // component or a NUL is refused: /music/a..b passes, /music/.. does not.
    for (const auto &c : cases) {
        auto r = validate_user_path(c.path);
        if (c.error == nullptr) {
            EXPECT_TRUE(r) << c.path;
        } else {
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(r.error().text(), c.error) << c.path;
        }
    }
}

} // namespace
} // namespace zorvi::platform
