/*
 * Checks StationStore, the layer that offers settings, session, profiles and logs whether or not a
 * database is open. While closed, its Result-returning reads and writes fail with one fixed text,
 * and only the writes are logged; plain list reads come back empty. The other tests open a store
 * in a temporary folder and compare its answers with what Peek sees in the same file. Submitted
 * values are certain to be stored only after drain_writes.
 */
#include "db/station_store.hpp"

#include "fixture.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zorvi::db {
namespace {

using testing::Peek;
using testing::TempFolder;

// A std::string, so that it can be joined with + when the expected log lines are built.
const std::string kNotReady(kDatabaseNotReady);

// Drops the value and keeps the error, so that calls with different result types fit in one table.
template <class T> Result<void> as_void(const Result<T> &r) {
    if (!r)
        return std::unexpected(r.error());
    return {};
}

// The stored value of a read, "<absent>" or "!error".
std::string shown(const Result<std::optional<std::string>> &r) {
    if (!r)
        return "!" + r.error().text();
    return *r ? **r : "<absent>";
}

TEST(StationStore, ClosedEveryResultFailsNotReadyAndOnlyWritesLog) {
    StationStore store;
    EXPECT_FALSE(store.is_open());
    EXPECT_FALSE(store.database());
    log::CaptureSink sink;
    // Reads: refused without a log, so "no database" is never taken for "absent".
    const std::vector<std::pair<const char *, Result<void>>> reads = {
        {"read_setting", as_void(store.read_setting("k"))},
        {"load_session", as_void(store.load_session())},
        {"load_profile", as_void(store.load_profile("id"))},
        {"list_profiles", as_void(store.list_profiles())},
    };
    for (const auto &[name, r] : reads) {
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().text(), kNotReady) << name;
    }
    EXPECT_TRUE(sink.records().empty());
    EXPECT_TRUE(store.load_queue().empty());
    EXPECT_TRUE(store.search_playout(10, std::nullopt, std::nullopt, std::nullopt).empty());
    EXPECT_TRUE(store.automation_log(10).empty());

    // One entry is enough, since the batch calls are expected to fail and log once for the whole
    // batch under the given operation name.
    const std::array<std::pair<std::string_view, std::string_view>, 1> pair{{{"a", "1"}}};
    const std::array<std::string_view, 1> keys{"a"};
    // The calls run while this list is built, and a braced list is evaluated from left to right.
    // The order of the entries is thus the order of the log lines compared below, so a new entry
    // may go anywhere. Each label is the operation name the log must show; submit_setting shares
    // "setting_set k" with write_setting.
    const std::vector<std::pair<std::string, Result<void>>> writes = {
        {"setting_set k", store.write_setting("k", "v")},
        {"pair", store.write_settings("pair", pair)},
        {"drop", store.delete_settings("drop", keys)},
        {"setting_set k", store.submit_setting("k", "v")},
        {"setting_set session_state", store.store_session("{}")},
        {"queue_save", store.save_queue({})},
        {"playout_log_insert", store.append_playout({})},
        {"automation_log_insert", store.append_automation({})},
        {"broadcast_config_insert", as_void(store.save_profile("n", "{}"))},
        {"broadcast_config_set_active", store.activate_profile("id")},
        {"broadcast_config_delete", as_void(store.delete_profile("id"))},
        {"playout_log_clear", store.clear_playout()},
        {"automation_log_clear", store.clear_automation()},
    };
    // Draining a closed store must return, and it must add no log line, since the records are
    // collected after it.
    store.drain_writes();
    std::vector<std::string> logged;
    for (const auto &rec : sink.records()) {
        EXPECT_EQ(rec.level, log::Level::Error);
        EXPECT_EQ(rec.target, "app_lib::db");
        logged.push_back(rec.message);
    }
    std::vector<std::string> want;
    for (const auto &[operation, r] : writes) {
        ASSERT_FALSE(r) << operation;
        EXPECT_EQ(r.error().text(), kNotReady) << operation;
        want.push_back("[db] " + operation + " failed: " + kNotReady);
    }
    EXPECT_EQ(logged, want);
    // Unlike the writes, a checkpoint without a database is a success.
    EXPECT_TRUE(store.checkpoint()) << "nothing to checkpoint";
}

class StationStoreOpen : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = store.open(tmp.path());
        ASSERT_TRUE(opened) << opened.error().text();
        // Opened after the store, so the tables are already there for it to look at.
        peek.emplace(tmp.path() / "zorvi.db");
    }
    // Declared first and so destroyed last: peek and store are closed before the folder object
    // goes.
    TempFolder tmp;
    StationStore store;
    std::optional<Peek> peek;
};

TEST_F(StationStoreOpen, ProfilesKeepTheStoredShape) {
    const std::string config = R"({"encoder":{"encoderType":"mp3"},"outputs":[]})";
    auto b = store.save_profile("b side", config);
    auto a = store.save_profile("a side", "{}");
    ASSERT_TRUE(a && b);
    // Only the length of an id and its difference from another one are checked, not its form.
    EXPECT_EQ(b->size(), 36u);
    EXPECT_NE(*a, *b);
    // The configuration must be stored exactly as given, and a new profile starts inactive, hence
    // the 0 at the end.
    EXPECT_EQ(peek->one("SELECT name || '|' || config_json || '|' || is_active FROM "
                        "broadcast_configs WHERE id='" +
                        *b + "'"),
              "b side|" + config + "|0");

    auto listed = store.list_profiles();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // "b side" was saved first, so finding "a side" in front shows that the list is sorted.
    EXPECT_EQ((*listed)[0].name, "a side"); // by name
    EXPECT_EQ((*listed)[1].config_json, config);

    auto loaded = store.load_profile(*b);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->config_json, config);
    auto unknown = store.load_profile("nope");
    // An unknown id is a successful read with no value, not an error.
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);

    // Activating the second profile has to clear the flag of the first, so that one active profile
    // remains.
    ASSERT_TRUE(store.activate_profile(*b));
    ASSERT_TRUE(store.activate_profile(*a));
    EXPECT_EQ(peek->one("SELECT group_concat(name) FROM broadcast_configs WHERE is_active=1"),
              "a side");

    auto deleted = store.delete_profile(*b);
    ASSERT_TRUE(deleted);
    // The bool tells whether a row was removed: true the first time, false when the id is already
    // gone, and neither is an error.
    EXPECT_TRUE(*deleted);
    auto again = store.delete_profile(*b);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(peek->one("SELECT count(*) FROM broadcast_configs"), "1");
}

TEST_F(StationStoreOpen, AFailingStatementIsTheAnswerOfEveryProfileCall) {
    // The save succeeds while the table is there, so the failures below come from its removal.
    ASSERT_TRUE(store.save_profile("x", "{}"));
    ASSERT_EQ(peek->exec("DROP TABLE broadcast_configs;"), "");
    log::CaptureSink sink;
    const std::vector<std::pair<const char *, Result<void>>> calls = {
        {"save", as_void(store.save_profile("n", "{}"))},
        {"load", as_void(store.load_profile("id"))},
        {"activate", store.activate_profile("id")},
        {"delete", as_void(store.delete_profile("id"))},
    };
    for (const auto &[name, r] : calls) {
        ASSERT_FALSE(r) << name;
        EXPECT_NE(r.error().text().find("no such table"), std::string::npos) << name;
    }
    // Each failing call writes exactly one record, the read included: four calls, four records.
    EXPECT_EQ(sink.records().size(), calls.size());
}

TEST_F(StationStoreOpen, SettingsPairsAreWrittenTogetherOrNotAtAll) {
    const std::array<std::pair<std::string_view, std::string_view>, 2> pairs{
        {{"standby.source.id", "p1"}, {"standby.source.kind", "playlist"}}};
    ASSERT_TRUE(store.write_settings("set_standby_source", pairs));
    EXPECT_EQ(shown(store.read_setting("standby.source.kind")), "playlist");

    // The trigger refuses only the second key, at a point where the first may already be written.
    // RAISE(ABORT) undoes just its own statement, so the first key returns to its old value only
    // if both writes share a transaction.
    ASSERT_EQ(peek->exec("CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN "
                         "NEW.key='standby.source.kind' BEGIN SELECT RAISE(ABORT, 'refused'); "
                         "END;"),
              "");
    const std::array<std::pair<std::string_view, std::string_view>, 2> next{
        {{"standby.source.id", "p2"}, {"standby.source.kind", "smart"}}};
    auto failed = store.write_settings("set_standby_source", next);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("refused"), std::string::npos);
    // The new "p2" must not survive, since an id from one source beside the kind of another would
    // name a mix that nobody chose.
    EXPECT_EQ(peek->one("SELECT value FROM settings WHERE key='standby.source.id'"), "p1");

    const std::array<std::string_view, 2> keys{"standby.source.id", "standby.source.kind"};
    // The trigger still exists but fires on inserts, so it does not stop the deletes.
    ASSERT_TRUE(store.delete_settings("clear_standby_source", keys));
    EXPECT_EQ(peek->one("SELECT count(*) FROM settings WHERE key LIKE 'standby.%'"), "0");
}

TEST_F(StationStoreOpen, SubmittedSessionIsStoredOnceDrained) {
    ASSERT_TRUE(store.submit_session("{\"first\":1}"));
    ASSERT_TRUE(store.submit_session("{\"latest\":2}"));
    // Without the drain the read could come before the write and find nothing or the first value.
    store.drain_writes();
    EXPECT_EQ(shown(store.load_session()), "{\"latest\":2}");
}

// After the checkpoint the main file alone is the station: a copy without its -wal file shows
// every row, and the log is empty while the handle stays open and keeps working.
TEST_F(StationStoreOpen, CheckpointLeavesEveryRowInTheMainFile) {
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(store.write_setting("k" + std::to_string(i), std::string(100, 'v')));
    const auto wal = tmp.path() / "zorvi.db-wal";
    // The log has to hold something beforehand, or the zero size below would prove nothing.
    ASSERT_GT(std::filesystem::file_size(wal), 0u);
    ASSERT_TRUE(store.checkpoint());
    // An ordinary checkpoint copies the pages but leaves the log at its length; a size of 0 means
    // that it was truncated too.
    EXPECT_EQ(std::filesystem::file_size(wal), 0u);

    TempFolder copy;
    // Only the main file is copied, so a row that lived just in the log would be missing from the
    // count of 200.
    std::filesystem::copy_file(tmp.path() / "zorvi.db", copy.path() / "zorvi.db");
    Peek alone(copy.path() / "zorvi.db");
    EXPECT_EQ(alone.one("SELECT COUNT(*) FROM settings WHERE key LIKE 'k%'"), "200");
    // The first write after the truncation has to start the log afresh.
    EXPECT_TRUE(store.write_setting("after", "1"));
    EXPECT_EQ(shown(store.read_setting("after")), "1");
}

} // namespace
} // namespace zorvi::db
