/*
 * Checks how settings are stored in and read back from a real database file in a temporary folder.
 * The tests write through StationDb and use a second connection, Peek, to count rows, plant odd
 * values, hold a lock or drop the table. A read has three outcomes that must stay apart: a value,
 * no value, and a failure that is also logged.
 */
#include "db/settings_keys.hpp"
#include "db/station_db.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

namespace zorvi::db {
namespace {

using testing::Peek;
using testing::TempFolder;

class db_settings : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = StationDb::open(tmp.path());
        ASSERT_TRUE(opened) << opened.error().text();
        db.emplace(std::move(*opened));
    }
    // Folds the three outcomes into one string: the value, "absent", or "failed: " and the error
    // text. A failed read therefore cannot match an expected "absent".
    std::string get(std::string_view key) {
        auto r = db->setting_get(key);
        if (!r)
            return "failed: " + r.error().text();
        return r->value_or("absent");
    }
    TempFolder tmp;
    std::optional<StationDb> db;
};

TEST_F(db_settings, SetReplaceDeleteRoundTrip) {
    EXPECT_EQ(get(keys::kSessionState), "absent");
    ASSERT_TRUE(db->setting_set(keys::kSessionState, "{\"a\":1}"));
    ASSERT_TRUE(db->setting_set(keys::kSessionState, "{\"a\":2}"));
    EXPECT_EQ(get(keys::kSessionState), "{\"a\":2}");
    Peek peek(tmp.path() / "zorvi.db");
    // One row after two sets shows that the second replaced the first.
    EXPECT_EQ(peek.one("select count(*) from settings"), "1");
    ASSERT_TRUE(db->setting_delete(keys::kSessionState));
    EXPECT_EQ(get(keys::kSessionState), "absent");
    // Deleting a key that has no row counts as success.
    EXPECT_TRUE(db->setting_delete("never-written"));
}

TEST_F(db_settings, StoredValuesThatAreNotTextReadAsAbsent) {
    ASSERT_TRUE(db->setting_set("empty", ""));
    ASSERT_TRUE(db->setting_set(keys::kAppSettings, "{}"));
    {
        Peek peek(tmp.path() / "zorvi.db");
        // Raw SQL plants values that are not plain text. x'3132' holds the bytes of "12" but stays
        // a blob, so it reads as absent and not as "12".
        ASSERT_EQ(peek.exec("insert into settings values('blob', x'3132');"
                            "insert into settings values('int', 5);"
                            "insert into settings values('bad', cast(x'ff' as text));"),
                  "");
    }
    struct Case {
        const char *key;
        const char *want;
    };
    const Case cases[] = {
        {"empty", ""},              // present, empty
        {"blob", "absent"},         // another storage class
        {"int", "5"},               // the column's TEXT affinity stores a number as text
        {"bad", "absent"},          // TEXT that is not UTF-8
        {"App_settings", "absent"}, // keys are case-sensitive
        {"app_settings", "{}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(get(c.key), c.want) << c.key;
}

TEST_F(db_settings, LockedDatabaseIsAFailureThatIsLogged) {
    Peek holder(tmp.path() / "zorvi.db");
    // BEGIN IMMEDIATE takes the write lock at once, so the write below finds the database locked
    // until the ROLLBACK.
    ASSERT_EQ(holder.exec("BEGIN IMMEDIATE"), "");
    log::CaptureSink sink;
    auto wrote = db->setting_set(keys::kSessionState, "{}");
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().text(), "database is locked");
    EXPECT_TRUE(sink.contains(log::Level::Error,
                              "[db] setting_set session_state failed: database is locked",
                              "app_lib::db"));
    // A value is never part of the log.
    for (const auto &r : sink.records())
        EXPECT_EQ(r.message.find("{}"), std::string::npos);
    holder.exec("ROLLBACK");
}

TEST_F(db_settings, FailedReadIsNotAbsent) {
    ASSERT_TRUE(db->setting_set(keys::kAppSettings, "{}"));
    {
        Peek peek(tmp.path() / "zorvi.db");
        // The table goes after db was opened, so the schema setup at open cannot bring it back
        // before the read.
        ASSERT_EQ(peek.exec("DROP TABLE settings"), "");
    }
    log::CaptureSink sink;
    auto read = db->setting_get(keys::kAppSettings);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "no such table: settings");
    EXPECT_TRUE(sink.contains(log::Level::Error,
                              "[db] setting_get app_settings failed: no such table: settings",
                              "app_lib::db"));
}

} // namespace
} // namespace zorvi::db
