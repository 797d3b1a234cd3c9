// The input-slot configuration table: the upsert keeps one row per key in place, the listing
// orders by sort_order and leaves out rows it cannot read.
#include <gtest/gtest.h>

#include "db/station_db.hpp"
#include "fixture.hpp"
#include "platform/log.hpp"

namespace zorvi::db {
namespace {

using records::DbMicSlotConfig;
using testing::Peek;
using testing::TempFolder;

// The slot type is fixed to "microphone", and a test that wants another sets the field afterwards.
// A device or url left out is nullopt and is stored as NULL.
DbMicSlotConfig config(std::string key, std::string label, float gain, int order,
                       std::optional<std::string> device = std::nullopt,
                       std::optional<std::string> url = std::nullopt) {
    return {std::move(key), std::move(label), "microphone", std::move(device), std::move(url), gain,
            order};
}

TEST(MicSlotTable, UpsertListAndDelete) {
    TempFolder dir;
    StationDb db = *StationDb::open(dir.path());
    Peek peek(dir.path() / "zorvi.db");
    ASSERT_TRUE(db.mic_slot_upsert(config("mic2", "Guest", 0.8f, 2)));
    ASSERT_TRUE(db.mic_slot_upsert(config("mic1", "Host", 1.0f, 1, "Desk Mic")));
    // This slot was inserted first, so deleting and reinserting it would give it a row number
    // after mic1's. An unchanged number shows that the second upsert changed the existing row.
    const std::string rowid = peek.one("SELECT rowid FROM mic_slot_configs WHERE slot_key='mic2'");
    auto stream = config("mic2", "Remote", 1.25f, 3, std::nullopt, "https://h/x.mp3");
    stream.slot_type = "stream";
    ASSERT_TRUE(db.mic_slot_upsert(stream));
    EXPECT_EQ(peek.one("SELECT count(*) FROM mic_slot_configs"), "2");
    EXPECT_EQ(peek.one("SELECT rowid FROM mic_slot_configs WHERE slot_key='mic2'"), rowid)
        << "updated in place";
    EXPECT_EQ(peek.one("SELECT device_name IS NULL, url FROM mic_slot_configs WHERE "
                       "slot_key='mic2'"),
              "1|https://h/x.mp3");
    // The changed order of 3 puts mic2 after mic1, and the whole records are compared, so every
    // field has to survive the round trip.
    EXPECT_EQ(db.mic_slot_list(),
              (std::vector<DbMicSlotConfig>{config("mic1", "Host", 1.0f, 1, "Desk Mic"), stream}));

    // Unreadable rows are left out; an INTEGER gain reads as a number.
    EXPECT_EQ(peek.exec("INSERT INTO mic_slot_configs VALUES ('mic3','Big','microphone',NULL,"
                        "NULL,0.5,3000000000);"
                        "INSERT INTO mic_slot_configs VALUES ('mic4','Int','microphone',NULL,"
                        "NULL,1,0);"
                        "INSERT INTO mic_slot_configs VALUES ('mic5',NULL,'microphone',NULL,"
                        "NULL,1,0)"),
              "NOT NULL constraint failed: mic_slot_configs.label");
    // The batch above stops at its third insert, but the first two were committed on their own, so
    // mic3 and mic4 exist. The sink is set up just before the listing so that it catches the
    // message about the skipped row.
    log::CaptureSink logs;
    auto listed = db.mic_slot_list();
    // The order 3000000000 exceeds the 32-bit maximum of 2147483647, so mic3 is left out. The rest
    // sort as mic4 at 0, mic1 at 1 and mic2 at 3.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], config("mic4", "Int", 1.0f, 0));
    EXPECT_EQ(listed[1].slot_key, "mic1");
    EXPECT_EQ(logs.count("[db] mic_slot_list: skipped unreadable row"), 1u);

    ASSERT_TRUE(db.mic_slot_delete("mic1"));
    // Deleting a key that has no row counts as success. The row check below still finds mic3,
    // since an unreadable row is skipped by the listing but stays in the table.
    ASSERT_TRUE(db.mic_slot_delete("nobody"));
    EXPECT_EQ(peek.rows("SELECT slot_key FROM mic_slot_configs ORDER BY slot_key"),
              (std::vector<std::string>{"mic2", "mic3", "mic4"}));
}

// D8: a failing statement is logged at error level and reported to the caller.
TEST(MicSlotTable, FailuresAreLogged) {
    TempFolder dir;
    StationDb db = *StationDb::open(dir.path());
    Peek peek(dir.path() / "zorvi.db");
    ASSERT_EQ(peek.exec("DROP TABLE mic_slot_configs"), "");
    log::CaptureSink logs;
    EXPECT_FALSE(db.mic_slot_upsert(config("mic1", "Host", 1.0f, 1)));
    EXPECT_FALSE(db.mic_slot_delete("mic1"));
    // The listing has no error to return, so an empty result looks the same as an empty table; the
    // log record is what tells them apart.
    EXPECT_TRUE(db.mic_slot_list().empty());
    size_t errors = 0;
    for (const auto &r : logs.records())
        errors += r.level == log::Level::Error && r.target == kLogTarget;
    // One error for each of the three calls: upsert, delete and list.
    EXPECT_EQ(errors, 3u);
}

} // namespace
} // namespace zorvi::db
