/*
 * Checks how the broadcast queue and the broadcast profiles are kept in the station database.
 * Saving a queue replaces the stored one as a whole, and a save that fails must leave the former
 * rows in place. Activating a profile likewise clears the flag on the others and sets the new one,
 * or changes nothing. A second connection reads the raw tables, plants values that StationDb would
 * not write itself, and adds triggers or holds a lock to make writes fail midway.
 */
#include "db/station_db.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

namespace zorvi::db {
namespace {

using records::BroadcastConfigRow;
using records::QueueRow;
using testing::Peek;
using testing::TempFolder;

class db_tables : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = StationDb::open(tmp.path());
        ASSERT_TRUE(opened) << opened.error().text();
        db.emplace(std::move(*opened));
        peek.emplace(tmp.path() / "zorvi.db");
    }
    // Artist, album and bpm stay unset, so they are stored as NULL unless a test fills them.
    static QueueRow row(std::string id, std::string path, std::string priority, std::int64_t n) {
        QueueRow r;
        r.slot_id = std::move(id);
        r.path = std::move(path);
        r.title = "T " + r.slot_id;
        r.duration_secs = 180.5;
        r.priority = std::move(priority);
        r.sort_order = n;
        return r;
    }
    // The sort orders 0 to 2 follow the positions in the vector, so a loaded queue can be compared
    // with it directly. Only the first row has an artist and a bpm, which puts set and unset
    // optionals into one save.
    std::vector<QueueRow> three() {
        auto a = row("s1", "/a", "normal", 0);
        a.artist = "Artist";
        a.bpm = 120.5f;
        return {a, row("s2", "/b", "urgent", 1), row("s3", "/c", "normal", 2)};
    }
    TempFolder tmp;
    std::optional<StationDb> db;
    std::optional<Peek> peek;
};

TEST_F(db_tables, QueueSaveLoadRoundTrip) {
    const auto rows = three();
    ASSERT_TRUE(db->queue_save(rows));
    EXPECT_EQ(
        peek->rows("select slot_id,priority,sort_order,artist,album,bpm from "
                   "broadcast_queue order by sort_order"),
        (std::vector<std::string>{"s1|normal|0|Artist|NULL|120.5", "s2|urgent|1|NULL|NULL|NULL",
                                  "s3|normal|2|NULL|NULL|NULL"}));
    EXPECT_EQ(db->queue_load(), rows);

    // Saving an empty queue is a valid save that removes all rows, not a call without effect.
    ASSERT_TRUE(db->queue_save({}));
    EXPECT_TRUE(db->queue_load().empty());
}

TEST_F(db_tables, QueueLoadSkipsUnreadableRowsAndKeepsTheRest) {
    ASSERT_TRUE(db->queue_save(three()));
    // The word cannot be converted to a number, so SQLite keeps it as text in the numeric column
    // and the row cannot be read.
    ASSERT_EQ(peek->exec("update broadcast_queue set bpm='fast' where slot_id='s2'"), "");
    log::CaptureSink sink;
    const auto loaded = db->queue_load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].slot_id, "s1");
    EXPECT_EQ(loaded[1].slot_id, "s3");
    EXPECT_TRUE(
        sink.contains(log::Level::Warn, "[db] queue_load: skipped unreadable row", "app_lib::db"));
}

TEST_F(db_tables, QueueNumbersReadAsFloats) {
    ASSERT_TRUE(db->queue_save(three()));
    // Whole numbers written by another tool must load like fractions instead of making the row
    // unreadable.
    ASSERT_EQ(peek->exec("update broadcast_queue set bpm=120, duration_secs=60 where slot_id='s1'"),
              "");
    const auto loaded = db->queue_load();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].bpm, 120.0f);
    EXPECT_EQ(loaded[0].duration_secs, 60.0);
}

TEST_F(db_tables, FailedQueueSaveKeepsTheOldRowsAndIsLogged) {
    ASSERT_TRUE(db->queue_save(three()));
    // The trigger refuses only the path of n2, so the save fails with part of its work done.
    // Finding s1 to s3 again, and no n1, shows that the replacement is rolled back as a whole.
    ASSERT_EQ(peek->exec("create trigger t before insert on broadcast_queue when "
                         "new.path='/fail' begin select raise(abort,'boom'); end"),
              "");
    log::CaptureSink sink;
    auto saved = db->queue_save({row("n1", "/a", "normal", 0), row("n2", "/fail", "normal", 1)});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "boom");
    EXPECT_TRUE(sink.contains(log::Level::Error, "[db] queue_save failed: boom", "app_lib::db"));
    EXPECT_EQ(peek->rows("select slot_id from broadcast_queue order by sort_order"),
              (std::vector<std::string>{"s1", "s2", "s3"}));
    // The connection is usable and outside any transaction afterwards.
    EXPECT_TRUE(db->queue_save({row("n1", "/a", "normal", 0)}));
    EXPECT_EQ(peek->one("select count(*) from broadcast_queue"), "1");
}

TEST_F(db_tables, QueueSaveRollsBackWhileTheFileStaysLocked) {
    ASSERT_TRUE(db->queue_save(three()));
    Peek holder(tmp.path() / "zorvi.db");
    // BEGIN IMMEDIATE takes the write lock at once, and the holder keeps it until its ROLLBACK, so
    // the save cannot get in.
    ASSERT_EQ(holder.exec("BEGIN IMMEDIATE"), "");
    log::CaptureSink sink;
    auto saved = db->queue_save({row("n1", "/a", "normal", 0)});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "database is locked");
    EXPECT_TRUE(sink.contains(log::Level::Error, "[db] queue_save failed: database is locked"));
    holder.exec("ROLLBACK");
    EXPECT_EQ(peek->one("select count(*) from broadcast_queue"), "3");
}

BroadcastConfigRow profile(std::string id, std::string name, bool active = false) {
    return {std::move(id), std::move(name), "{\"encoder\":{},\"outputs\":[]}", active};
}

TEST_F(db_tables, ProfilesListByNameBytesAndActivateOne) {
    // Inserting does not enforce a single active profile: p1 and p2 both go in with the flag set.
    // That gives the activation below a second flag to clear.
    ASSERT_TRUE(db->broadcast_config_insert(profile("p1", "alpha", true)));
    ASSERT_TRUE(db->broadcast_config_insert(profile("p2", "Alpha", true)));
    ASSERT_TRUE(db->broadcast_config_insert(profile("p3", "beta")));
    std::vector<std::string> names;
    for (const auto &p : db->broadcast_config_list())
        names.push_back(p.name);
    // Compared by bytes, "A" (65) comes before "a" (97), so "Alpha" leads although it was inserted
    // second.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));

    ASSERT_TRUE(db->broadcast_config_set_active("p2"));
    EXPECT_EQ(peek->rows("select id from broadcast_configs where is_active<>0"),
              std::vector<std::string>{"p2"});
    // An unknown id is not an error: the flags are cleared, no row takes the new one, and no
    // profile is active afterwards.
    ASSERT_TRUE(db->broadcast_config_set_active("unknown"));
    EXPECT_EQ(peek->one("select count(*) from broadcast_configs where is_active<>0"), "0");

    // The answer tells whether a row was removed, unlike the activation, which succeeds for an
    // unknown id.
    EXPECT_FALSE(db->broadcast_config_delete("nope"));
    EXPECT_TRUE(db->broadcast_config_delete("p3"));
    EXPECT_FALSE(db->broadcast_config_get("p3"));
}

TEST_F(db_tables, ProfileRowsFollowTheReadingRules) {
    ASSERT_TRUE(db->broadcast_config_insert(profile("p1", "one")));
    ASSERT_TRUE(db->broadcast_config_insert(profile("p2", "two")));
    ASSERT_TRUE(db->broadcast_config_insert(profile("p3", "three")));
    // 4294967296 is 2^32, one more than 32 bits can hold. Cut down to 32 bits it would become 0
    // and pass for inactive, but the row is treated as unreadable instead. The value 2 fits and
    // reads as active.
    ASSERT_EQ(peek->exec("update broadcast_configs set is_active=4294967296 where id='p1';"
                         "update broadcast_configs set is_active=2 where id='p2';"
                         "update broadcast_configs set config_json='not json' where id='p3';"),
              "");
    EXPECT_FALSE(db->broadcast_config_get("p1"));
    auto p2 = db->broadcast_config_get("p2");
    ASSERT_TRUE(p2);
    EXPECT_TRUE(p2->is_active);
    auto listed = db->broadcast_config_list();
    ASSERT_EQ(listed.size(), 2u); // p1 is unreadable
    // By name "three" comes before "two", so p3 is first. Its config text comes back as stored,
    // since reading a row does not parse it.
    EXPECT_EQ(listed[0].id, "p3");
    EXPECT_EQ(listed[0].config_json, "not json");
}

TEST_F(db_tables, FailedActivationKeepsTheActiveProfile) {
    ASSERT_TRUE(db->broadcast_config_insert(profile("p1", "one", true)));
    ASSERT_TRUE(db->broadcast_config_insert(profile("p2", "two")));
    // The trigger refuses only the step that sets p2. The flag of p1 must still be there
    // afterwards, or a failed switch would leave no profile active.
    ASSERT_EQ(peek->exec("create trigger t before update on broadcast_configs when "
                         "new.id='p2' and new.is_active=1 begin select raise(abort,'no'); end"),
              "");
    log::CaptureSink sink;
    EXPECT_FALSE(db->broadcast_config_set_active("p2"));
    EXPECT_TRUE(sink.contains(log::Level::Error, "[db] broadcast_config_set_active failed: no"));
    EXPECT_EQ(peek->rows("select id from broadcast_configs where is_active<>0"),
              std::vector<std::string>{"p1"});
}

} // namespace
} // namespace zorvi::db
