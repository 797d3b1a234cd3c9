/*
 * Checks that the store's cached blocks and the rows in the database stay in step through adds,
 * updates, stamps, loads and deletions. Most tests make a change, then compare a listing from the
 * store with rows read straight from the table, or load a second store to see what a restart would
 * find. An occurrence has no row: an edit or delete under its id acts on the whole series. The
 * last test goes through Schedule, which needs load_from_db before it takes changes.
 */
#include "schedule/schedule_store.hpp"

#include "db/schedule_tables.hpp"
#include "db/station_db.hpp"
#include "db/station_store.hpp"
#include "schedule/schedule.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvi::schedule {
namespace {

using records::RecurringFrequency;
using records::ScheduleBlock;

// The play mode is left unset here, which the stamp test below depends on.
ScheduleBlock schedule_store_block(std::string id, std::string date, std::uint32_t start = 600) {
    ScheduleBlock b;
    b.id = std::move(id);
    b.date = std::move(date);
    b.label = "News";
    b.block_type = "file";
    b.start_minute = start;
    b.duration_minutes = 30;
    return b;
}

ScheduleBlock daily(std::string id, std::string date) {
    ScheduleBlock b = schedule_store_block(std::move(id), std::move(date));
    b.recurring = records::RecurringRule{RecurringFrequency::Daily, {}, {}, {}};
    return b;
}

// Keeps the order of the listing, so comparing the result checks sorting too.
std::vector<std::string> ids(const std::vector<ScheduleBlock> &blocks) {
    std::vector<std::string> out;
    for (const auto &b : blocks)
        out.push_back(b.id + "@" + b.date);
    return out;
}

// The directory comes first so that it exists before the database opens and outlasts it.
class ScheduleStoreTest : public ::testing::Test {
protected:
    test::TempDir dir{"zorvi-schedule"};
    db::StationDb db = *db::StationDb::open(dir.path());

    // Reads the table past the store, so a change that reached only the cache is noticed. The
    // rule's JSON follows when there is one.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (const auto &r : db::schedule_list(db, std::nullopt, std::nullopt))
            out.push_back(r.id + "@" + r.date + (r.recurring_json ? " " + *r.recurring_json : ""));
        return out;
    }
    std::string row(const std::string &id) {
        for (const auto &r : rows())
            if (r.starts_with(id + "@"))
                return r;
        return "(none)";
    }
    void sql(const std::string &text) {
        // ASSERT_TRUE leaves only the lambda: a failed statement marks the test as failed, but its
        // body goes on.
        db.with_connection([&](db::Connection &c) { ASSERT_TRUE(c.exec_batch(text)); });
    }
};

TEST_F(ScheduleStoreTest, EditsKeepOneCopyPerIdAndMoveSeriesWhole) {
    ScheduleStore store(db);
    store.add_block(schedule_store_block("k", "2025-01-01"));
    // Adding an id again replaces the block in cache and table instead of making a second one.
    store.add_block(schedule_store_block("k", "2025-01-01", 700));
    EXPECT_EQ(ids(store.list_range({}, {})), std::vector<std::string>{"k@2025-01-01"});
    EXPECT_EQ(rows(), std::vector<std::string>{"k@2025-01-01"});

    // An update of an unknown id stores the block as new, and a changed date must take the block
    // out of its former day.
    EXPECT_EQ(store.update_block(schedule_store_block("new", "2025-02-01")), Result<bool>(true));
    EXPECT_EQ(store.update_block(schedule_store_block("k", "2025-03-01")), Result<bool>(true));
    EXPECT_EQ(ids(store.list_range("2025-01-01", "2025-01-01")), std::vector<std::string>{});
    EXPECT_EQ(rows(), (std::vector<std::string>{"new@2025-02-01", "k@2025-03-01"}));

    // An occurrence as listed carries no rule: its update moves the series, rule and all.
    store.add_block(daily("X", "2025-01-01"));
    auto occurrence = store.list_range("2025-01-05", "2025-01-05");
    ASSERT_EQ(ids(occurrence), std::vector<std::string>{"X_r_2025-01-05@2025-01-05"});
    occurrence[0].start_minute = 600;
    EXPECT_EQ(store.update_block(occurrence[0]), Result<bool>(true));
    // An empty day list leaves no key in the JSON, while an absent day of the month and end are
    // written as null.
    const std::string rule = R"({"frequency":"daily","dayOfMonth":null,"until":null})";
    // The series now starts on the edited day, so its earlier occurrences are gone.
    EXPECT_EQ(row("X"), "X@2025-01-05 " + rule);
    EXPECT_EQ(ids(store.list_range("2025-01-05", "2025-01-06")),
              (std::vector<std::string>{"X@2025-01-05", "X_r_2025-01-06@2025-01-06"}));
    // A rule given with the occurrence wins.
    auto weekly = store.list_range("2025-01-06", "2025-01-06")[0];
    weekly.recurring = records::RecurringRule{RecurringFrequency::Weekly, {}, {}, {}};
    store.update_block(weekly);
    EXPECT_EQ(row("X"), R"(X@2025-01-06 {"frequency":"weekly","dayOfMonth":null,"until":null})");

    // Deleting one occurrence removes the series with all its days, and deleting an unknown id
    // also succeeds.
    EXPECT_EQ(store.delete_block("X_r_2025-01-13"), Result<bool>(true));
    EXPECT_EQ(store.delete_block("unknown"), Result<bool>(true));
    EXPECT_EQ(rows(), (std::vector<std::string>{"new@2025-02-01", "k@2025-03-01"}));
    EXPECT_EQ(store.list_range({}, {}).size(), 2u);
}

TEST_F(ScheduleStoreTest, StampReachesARowThatTheUpdateCannotWrite) {
    // No playMode: the insert stores the column's default, yet the update refuses the NULL.
    ScheduleStore store(db);
    store.add_block(schedule_store_block("k", "2025-01-01"));
    // The false result shows that this row cannot be rewritten as a whole, so the stamp below has
    // to reach it without such an update.
    EXPECT_EQ(db::schedule_update(
                  db, records::encode_json_columns(schedule_store_block("k", "2025-01-01"))),
              Result<bool>(false));
    store.mark_executed("k", "2025-01-01T10:00:00+00:00");
    store.mark_executed("nobody", "2025-01-01T10:00:00+00:00");
    // A second store, loaded from the table, proves that the stamp was written and not just
    // cached.
    auto loaded = ScheduleStore::load_from_db(db).list_range({}, {});
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].last_executed_at, "2025-01-01T10:00:00+00:00");
    EXPECT_EQ(loaded[0].play_mode, "next");
}

TEST_F(ScheduleStoreTest, LoadKeepsRowsWithUnreadableColumns) {
    ScheduleStore store(db);
    ScheduleBlock b = daily("a", "2025-01-02");
    b.condition = records::ScheduleCondition{records::ConditionType::QueueEmpty};
    b.program_id = "p";
    store.add_block(b);
    store.add_block(schedule_store_block("b", "2025-01-01", 900));
    store.add_block(schedule_store_block("c", "2025-01-01", 90));
    // Row a gets a trigger that is not JSON and a blob where text belongs, both in columns that
    // may be empty. The row bad has 90.5 as its start minute, which a block cannot do without.
    sql("UPDATE schedule_blocks SET trigger_json='{oops', program_id=x'00' WHERE id='a';"
        "INSERT INTO schedule_blocks (id, date, label, block_type, start_minute, "
        "duration_minutes, locked) VALUES ('bad', '2025-01-01', 'l', 'file', 90.5, 1, 0);");
    // Row a stays and loses only the two unreadable values, while bad is left out. Blocks come by
    // date, then by start minute, so c at 90 precedes b at 900.
    auto loaded = ScheduleStore::load_from_db(db).list_range("2025-01-01", "2025-01-02");
    ASSERT_EQ(ids(loaded),
              (std::vector<std::string>{"c@2025-01-01", "b@2025-01-01", "a@2025-01-02"}));
    EXPECT_TRUE(loaded[2].recurring);
    EXPECT_TRUE(loaded[2].condition);
    EXPECT_FALSE(loaded[2].trigger);
    EXPECT_FALSE(loaded[2].program_id);
}

TEST_F(ScheduleStoreTest, ProgrammeDeletionDetachesBlocksInTableAndCache) {
    Schedule schedule;
    // Without a store every change answers that the database is not there.
    EXPECT_EQ(schedule.update(schedule_store_block("k", "2025-01-01")).error().text(),
              db::kDatabaseNotReady);
    EXPECT_EQ(schedule.remove("k").error().text(), db::kDatabaseNotReady);
    EXPECT_EQ(schedule.add(schedule_store_block("k", "2025-01-01")).error().text(),
              db::kDatabaseNotReady);
    // Reading without a store gives an empty list, not an error.
    EXPECT_TRUE(schedule.list({}, {}).empty());

    schedule.load_from_db(db);
    ScheduleBlock b = schedule_store_block("k", "2025-01-01");
    b.program_id = "p";
    schedule.add(b);
    records::DbStationProgram p;
    p.id = "p";
    p.title = "T";
    p.slug = "s";
    ASSERT_TRUE(db::program_insert(db, p));
    EXPECT_EQ(db::program_get(db, "p"), p);
    EXPECT_FALSE(db::program_get(db, "q"));
    // Deletion is followed by forget_program because the schedule holds its own copy of the
    // blocks. After both calls neither the row nor the cached block may still name the programme,
    // and the block itself stays.
    ASSERT_TRUE(db::program_delete(db, "p"));
    schedule.forget_program("p");
    EXPECT_FALSE(db::program_get(db, "p"));
    EXPECT_FALSE(db::schedule_list(db, {}, {})[0].program_id);
    EXPECT_FALSE(schedule.list({}, {})[0].program_id);
    EXPECT_TRUE(db::program_delete(db, "never"));
}

} // namespace
} // namespace zorvi::schedule
