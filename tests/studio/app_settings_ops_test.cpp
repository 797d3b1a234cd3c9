/*
 * Exercises the loading and saving of one settings record, with and without a station database
 * behind the engine. A test first checks that the engine was built, then, where stored text
 * matters, opens a database that the engine adopts and writes the raw row through its own handle.
 * Loading is expected to fill gaps with defaults, while saving is expected to store just what it
 * was given, so the two directions are deliberately not mirror images.
 */
#include "studio/app_settings_ops.hpp"

#include "db/settings_keys.hpp"
#include "db/station_db.hpp"
#include "studio/engine_rig.hpp"
#include "studio/restore.hpp"

#include <gtest/gtest.h>

namespace zorvi::studio {
namespace {

namespace fs = std::filesystem;

// Members are built in declaration order and destroyed in reverse, so the temporary home exists
// before the engine does and outlives it.
struct SettingsRig {
    test::TempHome home;
    test::EngineRig rig;

    // The engine adopts the same store that the returned handle reaches, so a row written through
    // the handle is what the engine loads next.
    db::StationDb open_db() {
        auto db = db::StationDb::open(rig.dir.path() / "zorvi");
        EXPECT_TRUE(db) << (db ? "" : db.error().text());
        studio::adopt_station_db(*rig.engine, *db);
        return *db;
    }
};

TEST(AppSettingsOps, WithoutDatabaseDefaultsCarryCreatedFoldersAndSaveFails) {
    SettingsRig s;
    ASSERT_TRUE(s.rig.engine) << s.rig.error;
    records::AppSettings got = load_app_settings_record(*s.rig.engine);
    records::AppSettings expected;
    // The folder paths differ from run to run, so they are copied over; the comparison then proves
    // that every other field has its default.
    expected.program_recording_dir = got.program_recording_dir;
    expected.compliance_logger_dir = got.compliance_logger_dir;
    EXPECT_EQ(got, expected);
    ASSERT_TRUE(got.program_recording_dir && got.compliance_logger_dir);
    EXPECT_EQ(fs::path(*got.program_recording_dir).filename(), "Recordings");
    EXPECT_EQ(fs::path(*got.compliance_logger_dir).filename(), "Compliance");
    EXPECT_TRUE(fs::is_directory(*got.program_recording_dir));
    EXPECT_TRUE(fs::is_directory(*got.compliance_logger_dir));

    // open_db was not called here, so the save has no store to write to and must report that.
    auto saved = save_app_settings(*s.rig.engine, got);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().text().find("not open"), std::string::npos);
}

TEST(AppSettingsOps, StoredTextIsReadWithDefaultsForWhatIsMissingOrUnreadable) {
    struct Case {
        const char *stored; // nullptr: no row
        float master_volume;
        std::optional<std::string> program_dir; // nullopt: the default folder is filled in
    };
    const Case cases[] = {
        {nullptr, 1.0f, std::nullopt},
        {"{bad", 1.0f, std::nullopt},
        {R"({"masterVolume":"loud"})", 1.0f, std::nullopt},
        {R"({"masterVolume":0.25})", 0.25f, std::nullopt},
        {R"({"masterVolume":0.5,"programRecordingDir":""})", 0.5f, ""},
        {R"({"programRecordingDir":"/srv/rec"})", 1.0f, "/srv/rec"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(no row)");
        SettingsRig s;
        ASSERT_TRUE(s.rig.engine) << s.rig.error;
        db::StationDb db = s.open_db();
        if (c.stored) {
            ASSERT_TRUE(db.setting_set(db::keys::kAppSettings, c.stored));
        }
        records::AppSettings got = load_app_settings_record(*s.rig.engine);
        EXPECT_EQ(got.master_volume, c.master_volume);
        ASSERT_TRUE(got.program_recording_dir);
        // An empty string counts as a stored value: only an absent folder gets the default.
        if (c.program_dir) {
            EXPECT_EQ(*got.program_recording_dir, *c.program_dir);
        } else {
            EXPECT_EQ(fs::path(*got.program_recording_dir).filename(), "Recordings");
        }
        ASSERT_TRUE(got.compliance_logger_dir);
        EXPECT_EQ(fs::path(*got.compliance_logger_dir).filename(), "Compliance");
    }
}

TEST(AppSettingsOps, SaveStoresTheWholeRecordAsGivenAndReplacesThePrevious) {
    SettingsRig s;
    ASSERT_TRUE(s.rig.engine) << s.rig.error;
    db::StationDb db = s.open_db();
    // The old row holds a light theme that the new record doesn't set. Reading "dark" at the end
    // shows that a save replaces the row and merges nothing from it.
    ASSERT_TRUE(db.setting_set(db::keys::kAppSettings, R"({"theme":"light","masterVolume":0.1})"));

    records::AppSettings record;
    record.master_volume = 0.42f;
    record.now_playing_webhook_url = "http://127.0.0.1:9/h";
    ASSERT_TRUE(save_app_settings(*s.rig.engine, record));

    auto text = db.setting_get(db::keys::kAppSettings);
    ASSERT_TRUE(text && *text);
    auto stored = records::parse_json_app_settings(**text);
    ASSERT_TRUE(stored);
    // Folders stay absent in storage: defaults are filled in only when read.
    EXPECT_EQ(*stored, record);
    EXPECT_EQ(load_app_settings_record(*s.rig.engine).theme, "dark");
}

} // namespace
} // namespace zorvi::studio
