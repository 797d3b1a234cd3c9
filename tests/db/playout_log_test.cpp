/*
 * Checks how a station database stores, filters, lists and clears its playout log and its
 * automation log. Each test starts from a fresh file in a temp folder, writes through StationDb
 * and looks at the raw rows through a second connection, which also damages rows or drops tables
 * behind its back. Search lists by insertion, newest first, while the range and since reads go by
 * time, oldest first, and the filled sample plays are arranged so that the two orders differ. Rows
 * that cannot be read are left out of a listing, whereas a failed statement is logged and gives an
 * error or an empty list.
 */
#include "db/station_db.hpp"

#include "fixture.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorvi::db {
namespace {

using records::NewAutomationLogEntry;
using records::PlayoutLogEntry;
using testing::Peek;
using testing::TempFolder;

// Duration, deck and path pattern are fixed, so tests name only what they look at. The text time
// stamp and the unix seconds are set separately and nothing here makes them agree; a caller that
// filters by both has to pass matching values.
PlayoutLogEntry entry(std::string id, std::string ts, std::string title, std::string artist = "",
                      std::string album = "", std::uint64_t played = 0) {
    PlayoutLogEntry e;
    e.id = std::move(id);
    e.timestamp_utc = std::move(ts);
    e.title = std::move(title);
    e.artist = std::move(artist);
    e.album = std::move(album);
    e.duration_secs = 180.25;
    e.deck = "A";
    // Built from e.id because the parameter id has been moved from by now.
    e.path = "/m/" + e.id + ".mp3";
    e.played_at_unix_secs = played;
    return e;
}

// Keeps the order of the rows, so one comparison covers which rows came back, how many and in what
// sequence.
std::vector<std::string> ids(const std::vector<PlayoutLogEntry> &rows) {
    std::vector<std::string> out;
    for (const auto &r : rows)
        out.push_back(r.id);
    return out;
}

// The database and the peek connection are optionals because they can only be opened in SetUp,
// once the folder exists. The folder is declared first and so is destroyed last, after both
// connections have closed.
class PlayoutLog : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = StationDb::open(tmp.path());
        // A fatal failure in SetUp makes the framework skip the test body, so no test dereferences
        // an empty optional.
        ASSERT_TRUE(opened) << opened.error().text();
        db.emplace(std::move(*opened));
        // Opened after the StationDb, so the tables are there for the first query.
        peek.emplace(tmp.path() / "zorvi.db");
    }
    // Inserted oldest first: r1 .. r5. r3 and r4 share a time stamp; r5 is the newest insert
    // but carries the earliest time stamp, so insertion order and time order differ.
    void fill() {
        // The unix seconds agree with the text time stamps: 10:00 is 1767261600, and each hour
        // adds 3600, which makes 12:00 come to 1767268800. Time filters on either column therefore
        // pick the same plays.
        db->playout_log_insert(
            entry("r1", "2026-01-01T10:00:00.000Z", "Morning Song", "Ann", "First", 1767261600));
        db->playout_log_insert(
            entry("r2", "2026-01-01T11:00:00.000Z", "50% Off", "Bob", "Deals", 1767265200));
        db->playout_log_insert(
            entry("r3", "2026-01-01T12:00:00.000Z", "Blue", "Blue Band", "Colours", 1767268800));
        db->playout_log_insert(
            entry("r4", "2026-01-01T12:00:00.000Z", "a_b", "Cy", "Mix", 1767268800));
        db->playout_log_insert(
            entry("r5", "2026-01-01T09:00:00.000Z", "Early Bird", "Dee", "", 1767258000));
    }
    TempFolder tmp;
    std::optional<StationDb> db;
    std::optional<Peek> peek;
};

TEST_F(PlayoutLog, InsertStoresEveryColumnAndReadsBackTheSameEntry) {
    // The comma and the quotes in the title would show any quoting or splitting of the text on its
    // way in or out.
    PlayoutLogEntry e = entry("x1", "2026-01-01T00:00:01.000Z", "a,\"b\"", "Ann", "Alb", 42);
    e.duration_secs = 3.14159;
    e.deck = "loop";
    db->playout_log_insert(e);
    EXPECT_EQ(peek->one("SELECT entry_id, timestamp_utc, title, artist, album, duration_secs, "
                        "deck, path, played_at_unix_secs FROM playout_log"),
              "x1|2026-01-01T00:00:01.000Z|a,\"b\"|Ann|Alb|3.14159|loop|/m/x1.mp3|42");
    auto rows = db->playout_log_search(10, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "a,\"b\"");
    EXPECT_DOUBLE_EQ(rows[0].duration_secs, 3.14159);
    EXPECT_EQ(rows[0].played_at_unix_secs, 42u);
}

TEST_F(PlayoutLog, TheLargestUnsignedPlayTimeIsStoredAsMinusOneAndReadsBack) {
    // SQLite integers are signed 64-bit, so 2^64-1 has no value of its own there. The same bits
    // read as signed are -1, and converting back to unsigned gives the maximum again.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    db->playout_log_insert(entry("big", "t", "x", "", "", kMax));
    EXPECT_EQ(peek->one("SELECT played_at_unix_secs FROM playout_log"), "-1");
    auto rows = db->playout_log_search(-1, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].played_at_unix_secs, kMax);
    // Compared as the stored signed value, it lies before every plays-since bound.
    EXPECT_EQ(ids(db->playout_log_since(0)), std::vector<std::string>{});
}

TEST_F(PlayoutLog, SearchFiltersCombineAndListNewestInsertFirst) {
    fill();
    struct Case {
        const char *name;
        std::int64_t limit;
        std::optional<std::string> query, start, end;
        std::vector<std::string> want;
    };
    // Both spaces take several bytes in UTF-8, so a trim that knew only ASCII blanks would leave
    // them in the query and match nothing.
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80";
    // The combined case shows the order of the steps. The bounds 09:30 to 12:00 leave r1 to r4,
    // the query "b" keeps r2, r3 and r4, and only then does the limit of 1 take the newest insert,
    // r4. "M_x" finds r4 through its album "Mix", and "blue" is in both title and artist of r3,
    // which must still be listed once. Bounds are compared as text, so a bare date works as a
    // bound too.
    const Case cases[] = {
        {"no filter", 200, {}, {}, {}, {"r5", "r4", "r3", "r2", "r1"}},
        {"limit", 2, {}, {}, {}, {"r5", "r4"}},
        {"limit zero", 0, {}, {}, {}, {}},
        {"negative limit lists all", -1, {}, {}, {}, {"r5", "r4", "r3", "r2", "r1"}},
        {"blank query", 200, "   ", {}, {}, {"r5", "r4", "r3", "r2", "r1"}},
        {"unicode blank query",
         200,
         nbsp + ideographic + " ",
         {},
         {},
         {"r5", "r4", "r3", "r2", "r1"}},
        {"query trimmed of unicode space", 200, nbsp + "bird" + ideographic, {}, {}, {"r5"}},
        {"ascii case folds", 200, "MORNING", {}, {}, {"r1"}},
        {"title and artist match once", 200, "blue", {}, {}, {"r3"}},
        {"album matches", 200, "colou", {}, {}, {"r3"}},
        {"percent is a wildcard", 200, "%", {}, {}, {"r5", "r4", "r3", "r2", "r1"}},
        {"underscore is a wildcard", 200, "a_b", {}, {}, {"r4"}},
        {"underscore matches any one letter", 200, "M_x", {}, {}, {"r4"}},
        {"empty bounds are no bounds", 200, {}, "", "", {"r5", "r4", "r3", "r2", "r1"}},
        {"start included", 200, {}, "2026-01-01T12:00:00.000Z", {}, {"r4", "r3"}},
        {"end included", 200, {}, {}, "2026-01-01T10:00:00.000Z", {"r5", "r1"}},
        {"start equals end",
         200,
         {},
         "2026-01-01T12:00:00.000Z",
         "2026-01-01T12:00:00.000Z",
         {"r4", "r3"}},
        {"bounds, query and limit",
         1,
         "b",
         "2026-01-01T09:30:00.000Z",
         "2026-01-01T12:00:00.000Z",
         {"r4"}},
        {"start after end", 200, {}, "2026-01-02", "2026-01-01", {}},
        {"query quotes stay data", 200, "'; DROP TABLE playout_log; --", {}, {}, {}},
    };
    for (const Case &c : cases) {
        auto rows = db->playout_log_search(c.limit, c.query, c.start, c.end);
        EXPECT_EQ(ids(rows), c.want) << c.name;
    }
    // The row count is taken after the case with SQL in its query, so it also shows that the text
    // was never run as a statement.
    EXPECT_EQ(peek->one("SELECT count(*) FROM playout_log"), "5");
}

TEST_F(PlayoutLog, RangeAndSinceListOldestFirstWithInclusiveBounds) {
    fill();
    auto range = db->playout_log_range("2026-01-01T09:00:00.000Z", "2026-01-01T11:00:00.000Z", 10);
    // r5 was inserted last but played at 09:00, so it leads here.
    EXPECT_EQ(ids(range), (std::vector<std::string>{"r5", "r1", "r2"}));
    // The upper bound lets in all five plays, so it is the limit that cuts the list, and it keeps
    // the oldest two.
    EXPECT_EQ(ids(db->playout_log_range("2026-01-01T09:00:00.000Z", "2026-01-01T23:00:00.000Z", 2)),
              (std::vector<std::string>{"r5", "r1"}));
    EXPECT_TRUE(db->playout_log_range("2026-01-02", "2026-01-01", 10).empty());
    // An empty upper bound is applied as it stands: only empty time stamps would match.
    EXPECT_TRUE(db->playout_log_range("", "", 10).empty());

    auto all = db->playout_log_since(0);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.front().id, "r5");
    // r3 and r4 share the latest second, so only the time of the last entry is checked, not which
    // of the two it is.
    EXPECT_EQ(all.back().played_at_unix_secs, 1767268800u);
    auto since = ids(db->playout_log_since(1767265200));
    // The bound equals the play time of r2, which is included, together with r3 and r4.
    EXPECT_EQ(since.size(), 3u);
    EXPECT_EQ(since.front(), "r2");

    // The repeat windows' read gives the same plays with only what they compare.
    std::vector<std::string> plays;
    for (const auto &p : db->playout_plays_since(1767265200))
        plays.push_back(p.path + "|" + p.artist + "|" + std::to_string(p.played_at_unix_secs));
    EXPECT_EQ(plays, (std::vector<std::string>{"/m/r2.mp3|Bob|1767265200",
                                               "/m/r3.mp3|Blue Band|1767268800",
                                               "/m/r4.mp3|Cy|1767268800"}));
    EXPECT_EQ(db->playout_plays_since(0).size(), 5u);
    // One second past the latest play, so nothing is left.
    EXPECT_TRUE(db->playout_plays_since(1767268801).empty());
}

TEST_F(PlayoutLog, UnreadableRowsAreDroppedFromEveryListing) {
    fill();
    // Another tool stored bytes where a text belongs.
    ASSERT_EQ(peek->exec("UPDATE playout_log SET album = X'4142' WHERE entry_id = 'r2'"), "");
    EXPECT_EQ(ids(db->playout_log_search(-1, std::nullopt, std::nullopt, std::nullopt)),
              (std::vector<std::string>{"r5", "r4", "r3", "r1"}));
    EXPECT_EQ(db->playout_log_since(0).size(), 4u);
    // The tilde sorts after every digit, so these bounds take in all time stamps and the missing
    // fifth row is due to the album alone.
    EXPECT_EQ(db->playout_log_range("", "~", 10).size(), 4u);
    // The repeat windows never read the album, so that play still counts for them; an
    // unreadable artist leaves its play out.
    EXPECT_EQ(db->playout_plays_since(0).size(), 5u);
    ASSERT_EQ(peek->exec("UPDATE playout_log SET artist = X'4142' WHERE entry_id = 'r3'"), "");
    // r2 with its damaged album still counts and r3 with its damaged artist does not: five less
    // one.
    EXPECT_EQ(db->playout_plays_since(0).size(), 4u);
}

TEST_F(PlayoutLog, ClearEmptiesTheLogAndRowNumbersKeepGrowing) {
    fill();
    db->playout_log_clear();
    EXPECT_EQ(peek->one("SELECT count(*) FROM playout_log"), "0");
    db->playout_log_insert(entry("after", "t", "x"));
    // The five cleared rows used the numbers 1 to 5. A plain rowid would start again at 1 in an
    // empty table, so 6 shows that the counter outlives the clear.
    EXPECT_EQ(peek->one("SELECT rowid FROM playout_log"), "6");
}

TEST_F(PlayoutLog, FailedStatementsAreLoggedAsErrorsAndListingsComeBackEmpty) {
    fill();
    // Both tables are dropped over the other connection, so the StationDb meets the loss only when
    // it runs its next statement.
    ASSERT_EQ(peek->exec("DROP TABLE playout_log; DROP TABLE automation_log;"), "");
    // Set up after the drop and before the first call, so it holds only the records of the calls
    // below.
    log::CaptureSink sink;
    auto lost = db->playout_log_insert(entry("lost", "t", "x"));
    ASSERT_FALSE(lost);
    EXPECT_NE(lost.error().text().find("no such table"), std::string::npos);
    EXPECT_TRUE(db->playout_log_search(10, "a", "b", "c").empty());
    EXPECT_TRUE(db->playout_log_range("a", "b", 10).empty());
    EXPECT_TRUE(db->playout_log_since(0).empty());
    EXPECT_TRUE(db->playout_plays_since(0).empty());
    EXPECT_FALSE(db->playout_log_clear());
    auto lost_auto =
        db->automation_log_insert({"r", "local", "now", "manual", "script", "ok", true});
    ASSERT_FALSE(lost_auto);
    EXPECT_NE(lost_auto.error().text().find("no such table"), std::string::npos);
    EXPECT_TRUE(db->automation_log_get(10).empty());
    EXPECT_FALSE(db->automation_log_clear());

    std::vector<std::string> failed;
    for (const auto &rec : sink.records()) {
        EXPECT_EQ(rec.level, log::Level::Error) << rec.message;
        EXPECT_EQ(rec.target, "app_lib::db") << rec.message;
        // Cut at the first colon, which leaves the name of the failed operation without SQLite's
        // error text.
        failed.push_back(rec.message.substr(0, rec.message.find(':')));
    }
    // Comparing the whole list demands exactly one record per failed call, in the order of the
    // calls, so a call that logged twice or not at all would fail the test. The automation_log_get
    // message has its own wording, without the "[db]" prefix.
    EXPECT_EQ(failed, (std::vector<std::string>{
                          "[db] playout_log_insert failed",
                          "[db] playout_log_search failed",
                          "[db] playout_log_range failed",
                          "[db] playout_log_since failed",
                          "[db] playout_plays_since failed",
                          "[db] playout_log_clear failed",
                          "[db] automation_log_insert failed",
                          "automation_log_get prepare failed",
                          "[db] automation_log_clear failed",
                      }));
    // The part cut off above has to carry the cause, in every record.
    for (const auto &rec : sink.records())
        EXPECT_NE(rec.message.find("no such table"), std::string::npos) << rec.message;
}

TEST_F(PlayoutLog, AutomationLogListsNewestFirstAndReadsWideFlags) {
    db->automation_log_insert(
        {"r1", "local", "2026-01-01T00:00:01+00:00", "manual", "script", "one", true});
    db->automation_log_insert(
        {"r2", "studio-2", "2026-01-01T00:00:02+00:00", "schedule", "skip", "two", false});
    db->automation_log_insert(
        {"r3", "local", "2026-01-01T00:00:03+00:00", "manual", "script", "three", true});
    EXPECT_EQ(peek->one("SELECT success FROM automation_log WHERE rule_id = 'r2'"), "0");

    // Three entries exist, so a limit of 2 has to drop the oldest, r1, and not the newest.
    auto two = db->automation_log_get(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].rule_id, "r3");
    EXPECT_EQ(two[1].rule_id, "r2");
    EXPECT_EQ(two[1].station_id, "studio-2");
    EXPECT_EQ(two[1].trigger_type, "schedule");
    EXPECT_EQ(two[1].action_type, "skip");
    EXPECT_EQ(two[1].result, "two");
    EXPECT_EQ(two[1].fired_at, "2026-01-01T00:00:02+00:00");
    EXPECT_FALSE(two[1].success);
    // Row ids grow with each insert, so newest first means falling ids.
    EXPECT_GT(two[0].id, two[1].id);

    // Any nonzero number reads as true, not just the 1 that an insert writes. With all three
    // listed, index 1 is still r2.
    ASSERT_EQ(peek->exec("UPDATE automation_log SET success = 5 WHERE rule_id = 'r2'"), "");
    EXPECT_TRUE(db->automation_log_get(3)[1].success);
    // Zero lists nothing and a negative limit lists everything, as with SQLite's own LIMIT.
    EXPECT_TRUE(db->automation_log_get(0).empty());
    EXPECT_EQ(db->automation_log_get(-1).size(), 3u);

    EXPECT_TRUE(db->automation_log_clear());
    EXPECT_TRUE(db->automation_log_get(10).empty());
}

} // namespace
} // namespace zorvi::db
