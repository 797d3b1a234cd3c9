/*
 * Checks the queue that SettingsWriter puts in front of the settings table. Submitted values wait
 * in memory, a newer value for a waiting key takes the older one's place, and drain returns once
 * what was queued is stored. Tests that count or order writes pause the writer first, since
 * otherwise it could write one value before the next arrives.
 */
#include "db/settings_keys.hpp"
#include "db/settings_writer.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zorvi::db {
namespace {

using testing::Peek;
using testing::TempFolder;

class db_settings_writer : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = StationDb::open(tmp.path());
        ASSERT_TRUE(opened) << opened.error().text();
        db.emplace(std::move(*opened));
    }
    std::string stored(std::string_view key) {
        auto r = db->setting_get(key);
        return r && *r ? **r : "<none>";
    }
    TempFolder tmp;
    std::optional<StationDb> db;
};

TEST_F(db_settings_writer, StormFromSeveralThreadsLeavesEachThreadsLastValue) {
    SettingsWriter writer(*db);
    writer.pause(); // every value below is queued before any is written
    constexpr int kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string key = "k" + std::to_string(t);
            // The bound is inclusive: a thread submits 2001 values, 0 to 2000, so 8004 submissions
            // end in four writes.
            for (int i = 0; i <= kPerThread; ++i)
                writer.submit(key, std::to_string(i));
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(writer.writes_done(), 0u);
    writer.resume();
    writer.drain();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(stored("k" + std::to_string(t)), "2000");
    EXPECT_EQ(writer.writes_done(), 4u); // one write per key, not one per value
}

TEST_F(db_settings_writer, CoalescesInPlaceAndWritesInFirstQueuedOrder) {
    // Record every write the writer makes, in order.
    {
        Peek peek(tmp.path() / "zorvi.db");
        // The trigger copies each inserted setting into a plain table, whose rowid order is then
        // the order of the writes.
        ASSERT_EQ(peek.exec("create table written(kv text);"
                            "create trigger w after insert on settings begin "
                            "insert into written values(new.key || '=' || new.value); end"),
                  "");
    }
    SettingsWriter writer(*db);
    writer.pause(); // nothing is written until all five are queued
    writer.submit("a", "1");
    writer.submit("b", "1");
    writer.submit("a", "2");
    writer.submit("b", "2");
    writer.submit("c", "1");
    writer.resume();
    writer.drain();
    Peek peek(tmp.path() / "zorvi.db");
    const auto order = peek.rows("select kv from written order by rowid");
    // "a" keeps its first place in the queue although its value changed after "b" came in, so a=2
    // precedes b=2.
    const std::vector<std::string> coalesced{"a=2", "b=2", "c=1"};
    EXPECT_EQ(order, coalesced);
    EXPECT_EQ(writer.writes_done(), 3u);
}

TEST_F(db_settings_writer, DrainWaitsOutALockHeldByAnotherProgram) {
    Peek holder(tmp.path() / "zorvi.db");
    ASSERT_EQ(holder.exec("BEGIN IMMEDIATE"), "");
    SettingsWriter writer(*db);
    for (int i = 0; i <= 1000; ++i)
        writer.submit(keys::kSessionState, std::to_string(i));
    std::thread release([&] {
        // The lock stays for at least 500 ms, so drain has to outlast it and not give up with the
        // last value unwritten.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        holder.exec("ROLLBACK");
    });
    writer.drain();
    // The thread uses holder by reference and must end before holder is destroyed.
    release.join();
    EXPECT_EQ(stored(keys::kSessionState), "1000");
}

TEST_F(db_settings_writer, DestructionWritesWhatIsPending) {
    {
        // The inner scope ends the writer before the read. Nothing calls drain, so the value must
        // be stored by the time the destructor returns.
        SettingsWriter writer(*db);
        writer.submit(keys::kDspMaster, "x");
    }
    EXPECT_EQ(stored(keys::kDspMaster), "x");
}

} // namespace
} // namespace zorvi::db
