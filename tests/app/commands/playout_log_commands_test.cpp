/*
 * Runs the playout and automation log commands against an engine started on a temporary data
 * folder, and checks their answers, the exported CSV and the stored rows. Commands go through the
 * dispatcher with posted work run inline; row counts come from a second, read-only connection. The
 * rig can plant a file that is no database before start-up, which lets the last test check that
 * reads stay neutral, writes are refused and the file is left alone. The CSV text builder is also
 * called directly with hand-made entries.
 */
#include "app/commands/playout_log_commands.hpp"

#include "app/commands/call_command.hpp"
#include "app/commands/playout_log_ops.hpp"
#include "app/dispatch.hpp"
#include "db/station_store.hpp"
#include "platform/log.hpp"
#include "records/json/reader.hpp"
#include "studio/app_handle.hpp"
#include "studio/engine_rig.hpp"
#include "studio/restore.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <cctype>
#include <fstream>

namespace zorvi::app {
namespace {

// YYYY-MM-DDTHH:MM:SS, a fraction of 3, 6 or 9 digits or none, then "+00:00".
bool is_utc_rfc3339(const std::string &t) {
    // In the shape a "d" stands for any digit, and each other character must appear as it is.
    const std::string shape = "dddd-dd-ddTdd:dd:dd";
    // The 6 is the length of "+00:00". This check also keeps the loop over the shape and the
    // length sum of the fraction below within the text.
    if (t.size() < shape.size() + 6 || !t.ends_with("+00:00"))
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i])
            return false;
    std::string fraction = t.substr(shape.size(), t.size() - shape.size() - 6);
    if (fraction.empty())
        return true;
    // The sizes include the dot: 4, 7 and 10 characters are 3, 6 and 9 digits.
    if (fraction[0] != '.' ||
        (fraction.size() != 4 && fraction.size() != 7 && fraction.size() != 10))
        return false;
    for (size_t i = 1; i < fraction.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(fraction[i])))
            return false;
    return true;
}

struct NoEvents : audio::AppHandle {
    Result<void> emit(std::string_view, std::string) override { return {}; }
};

// An engine after start-up on a temp data folder; `junk` puts a file that is not a database
// where zorvi.db belongs, so the station database never opens.
struct PlayoutLogCommandsRig {
    test::EngineRig rig;
    CommandContext ctx;
    // Built from the folder of rig, so it must be declared after it. Start-up gets "data" as its
    // folder and keeps the database in "zorvi" below that.
    std::filesystem::path db_file = rig.dir.path() / "data" / "zorvi" / "zorvi.db";

    explicit PlayoutLogCommandsRig(bool junk = false) {
        ctx.engine = rig.engine;
        ctx.post_blocking = [](std::function<void()> work) { work(); };
        // The planted file must exist before restore_at_startup runs, since that call is where the
        // database is opened.
        if (junk) {
            std::filesystem::create_directories(db_file.parent_path());
            std::ofstream(db_file) << "junk";
        }
        studio::restore_at_startup(*rig.engine, std::make_shared<NoEvents>(),
                                   rig.dir.path() / "data");
        // Confirms the rig is in the state the test asked for, so a later failure is not mistaken
        // for a fault in a command.
        EXPECT_EQ(rig.engine->station_store->is_open(), !junk);
    }

    std::string call(const std::string &name, std::string_view args_json = "{}") {
        return test::call_command(ctx, name, args_json);
    }
    // The command answers the whole report as one JSON string, and parsing it brings back the real
    // line feeds and quotes. Any other answer is returned unparsed, so an error text shows up in
    // the caller's comparison.
    std::string csv(std::string_view args_json = "{}") {
        std::string body = call("export_playout_log_csv", args_json);
        auto text = records::json::parse_json_value(body);
        EXPECT_TRUE(text && text->is_string()) << body;
        return text && text->is_string() ? text->as_string() : body;
    }
    // Count of rows in a table, read by a second connection.
    int count(const std::string &table) {
        sqlite3 *db = nullptr;
        // -1 stands for a failed open, prepare or step, so a check for 0 rows cannot pass just
        // because the table could not be read.
        int n = -1;
        if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt *stmt = nullptr;
            // A table name cannot be a bound parameter, so it is joined into the statement. Pass
            // fixed names only.
            std::string sql = "SELECT count(*) FROM " + table;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW)
                n = sqlite3_column_int(stmt, 0);
            sqlite3_finalize(stmt);
        }
        // Runs after a failed open too, because SQLite usually hands back a connection even then
        // and it still has to be closed. Closing a null pointer does nothing.
        sqlite3_close_v2(db);
        return n;
    }
    // The title is given as a finished JSON literal with its own quotes, so a test can send
    // escaped characters; id and ts are bare text and get their quotes here.
    void append(const std::string &id, const std::string &ts, const std::string &title,
                double secs = 215.46) {
        std::string args = R"({"id":")" + id + R"(","timestampUtc":")" + ts + R"(","title":)" +
                           title + R"(,"artist":"","album":"","durationSecs":)" +
                           std::to_string(secs) +
                           R"(,"deck":"loop","path":"/m/a.mp3","playedAtUnixSecs":1767225601})";
        EXPECT_EQ(call("append_playout_log", args), "null") << args;
    }
};

// With no entries the export is still the header line. The title a,"b" is wrapped in quotes with
// the inner ones doubled, and the durations 3.14159 and 215.46 come out as 3.1 and 215.5.
TEST(PlayoutLogCommands, ExportWritesTheExactReportNewestFirst) {
    PlayoutLogCommandsRig r;
    EXPECT_EQ(r.csv(), "timestamp_utc,deck,title,artist,album,duration_secs\n");
    r.append("x1", "2026-01-01T00:00:01.000Z", R"("a,\"b\"")", 3.14159);
    r.append("x2", "2026-01-01T00:00:02.000Z", R"("plain")", 215.46);
    EXPECT_EQ(r.csv(), "timestamp_utc,deck,title,artist,album,duration_secs\n"
                       "2026-01-01T00:00:02.000Z,loop,plain,,,215.5\n"
                       "2026-01-01T00:00:01.000Z,loop,\"a,\"\"b\"\"\",,,3.1\n");
    // The start date is inclusive: x2 lies exactly on it and stays, while x1, one second earlier,
    // drops out.
    EXPECT_EQ(r.csv(R"({"startDate":"2026-01-01T00:00:02.000Z"})"),
              "timestamp_utc,deck,title,artist,album,duration_secs\n"
              "2026-01-01T00:00:02.000Z,loop,plain,,,215.5\n");
}

// Calls the text builder without an engine. A comma, a quote or a line feed brings quotes around
// the field; a lone carriage return or a leading "=" does not.
TEST(PlayoutLogCommands, ReportFieldsAreQuotedOnlyWhereTheyMustBe) {
    struct Case {
        const char *name;
        std::string title;
        double secs;
        std::string line;
    };
    // The durations fix the rounding to one decimal. 1.25 is an exact tie and goes to the even
    // digit, 1.2; 9.95 is stored as a double slightly below that value and gives 9.9.
    const Case cases[] = {
        {"plain", "Song", 215.0, "t,A,Song,,,215.0\n"},
        {"comma", "a,b", 0.04, "t,A,\"a,b\",,,0.0\n"},
        {"quote", "say \"hi\"", 1.25, "t,A,\"say \"\"hi\"\"\",,,1.2\n"},
        {"line feed", "one\ntwo", 9.95, "t,A,\"one\ntwo\",,,9.9\n"},
        {"lone carriage return", "one\rtwo", 2.0, "t,A,one\rtwo,,,2.0\n"},
        {"formula stays as written", "=1+1", 2.0, "t,A,=1+1,,,2.0\n"},
        {"empty", "", 0.0, "t,A,,,,0.0\n"},
    };
    for (const Case &c : cases) {
        records::PlayoutLogEntry e;
        e.timestamp_utc = "t";
        e.deck = "A";
        e.title = c.title;
        e.duration_secs = c.secs;
        EXPECT_EQ(commands::playout_csv_text({e}),
                  "timestamp_utc,deck,title,artist,album,duration_secs\n" + c.line)
            << c.name;
    }
}

TEST(PlayoutLogCommands, ReadsListNewestFirstWithTheirDefaultsAndBounds) {
    PlayoutLogCommandsRig r;
    // 205 entries, five more than the default limit. The index becomes minutes and seconds, so
    // p204 falls at 00:03:24 and the text order of the timestamps matches the order of the ids.
    for (int i = 0; i < 205; ++i)
        r.append("p" + std::to_string(i),
                 fmt::format("2026-01-01T00:{:02}:{:02}.000Z", i / 60, i % 60), R"("t")");
    // Reduces an answer to its ids, in the order given, so that the checks cover both selection
    // and sorting.
    auto list = [&](std::string_view args) {
        auto v = records::json::parse_json_value(r.call("get_playout_log", args));
        EXPECT_TRUE(v && v->is_array());
        std::vector<std::string> out;
        if (v && v->is_array())
            for (const auto &row : v->as_array())
                out.push_back(row.find("id")->as_string());
        return out;
    };
    // Without a limit the newest 200 come back, p204 down to p5. A null limit and a query of
    // blanks count as not given, while a limit of 0 really means no rows.
    auto all = list("{}");
    ASSERT_EQ(all.size(), 200u);
    EXPECT_EQ(all.front(), "p204");
    EXPECT_EQ(all.back(), "p5");
    EXPECT_EQ(list(R"({"limit":null,"query":"   "})").size(), 200u);
    EXPECT_TRUE(list(R"({"limit":0})").empty());
    // The largest unsigned 64-bit value must be taken as "no bound in practice"; if it wrapped to
    // a negative number or failed to parse, the count would not be the full 205.
    EXPECT_EQ(list(R"({"limit":18446744073709551615})").size(), 205u);
    // Equal start and end dates still match one entry, so both ends are inclusive.
    EXPECT_EQ(
        list(R"({"startDate":"2026-01-01T00:00:01.000Z","endDate":"2026-01-01T00:00:01.000Z"})"),
        std::vector<std::string>{"p1"});

    // Compared as raw text to fix the key names and their order. Rows use snake_case keys although
    // the append command takes camelCase ones.
    std::string first = r.call("get_playout_log", R"({"limit":1})");
    EXPECT_EQ(first, R"([{"id":"p204","timestamp_utc":"2026-01-01T00:03:24.000Z","title":"t",)"
                     R"("artist":"","album":"","duration_secs":215.46,"deck":"loop",)"
                     R"("path":"/m/a.mp3","played_at_unix_secs":1767225601}])");

    // A range whose start lies after its end is empty and not an error.
    EXPECT_EQ(r.call("get_playout_log_range", R"({"fromUtc":"2026-01-01T00:00:03.000Z",)"
                                              R"("toUtc":"2026-01-01T00:00:01.000Z","limit":10})"),
              "[]");
    // The range read runs oldest first, unlike get_playout_log: with a limit of 2 on entries p1 to
    // p9, p1 has to come first.
    auto range = records::json::parse_json_value(
        r.call("get_playout_log_range", R"({"fromUtc":"2026-01-01T00:00:01.000Z",)"
                                        R"("toUtc":"2026-01-01T00:00:09.000Z","limit":2})"));
    ASSERT_TRUE(range && range->is_array() && range->as_array().size() == 2);
    EXPECT_EQ(range->as_array()[0].find("id")->as_string(), "p1");

    // The rows were appended without a station, and a clear that names one still empties the whole
    // table.
    EXPECT_EQ(r.call("clear_playout_log", R"({"stationId":"any"})"), "null");
    EXPECT_EQ(r.count("playout_log"), 0);
}

TEST(PlayoutLogCommands, AutomationLogAppendsWithTheTimeNowAndClears) {
    PlayoutLogCommandsRig r;
    EXPECT_EQ(r.call("append_automation_log", R"({"ruleId":"r1","triggerType":"manual",)"
                                              R"("actionType":"script","result":"ok",)"
                                              R"("success":false})"),
              "null");
    EXPECT_EQ(r.call("append_automation_log", R"({"ruleId":"r2","triggerType":"manual",)"
                                              R"("actionType":"script","result":"ok",)"
                                              R"("success":true,"stationId":"studio"})"),
              "null");
    auto v = records::json::parse_json_value(r.call("get_automation_log"));
    ASSERT_TRUE(v && v->is_array() && v->as_array().size() == 2);
    // The list is newest first, so the first event appended is at index 1. It named no station and
    // gets "local"; its success flag is stored as sent, even beside the result text "ok".
    const auto &older = v->as_array()[1];
    EXPECT_EQ(older.find("rule_id")->as_string(), "r1");
    EXPECT_EQ(older.find("station_id")->as_string(), "local");
    EXPECT_FALSE(older.find("success")->as_bool());
    EXPECT_TRUE(is_utc_rfc3339(older.find("fired_at")->as_string()))
        << older.find("fired_at")->as_string();
    EXPECT_EQ(v->as_array()[0].find("station_id")->as_string(), "studio");

    // Written straight through the engine to fill the table quickly. With the two rows from above
    // there are 162, more than the default limit of 150.
    for (int i = 0; i < 160; ++i)
        r.rig.engine->log_automation_event("bulk", "local", "t", "a", "r", true);
    auto many = records::json::parse_json_value(r.call("get_automation_log"));
    EXPECT_EQ(many->as_array().size(), 150u);
    EXPECT_EQ(r.call("get_automation_log", R"({"limit":0})"), "[]");

    // Answers true, where clearing the playout log answers null.
    EXPECT_EQ(r.call("clear_automation_log"), "true");
    EXPECT_EQ(r.count("automation_log"), 0);
}

// Covers a missing key, wrong types, negative numbers where a count or time is expected, and a
// fractional limit. Both tables are read at the end to show that no refused append left a row.
TEST(PlayoutLogCommands, RefusedArgumentsAnswerTheirTextAndStoreNothing) {
    PlayoutLogCommandsRig r;
    // Every playout field except album, so the first case fails for that one missing key.
    const std::string full = R"("id":"x","timestampUtc":"t","title":"a","artist":"",)"
                             R"("durationSecs":1,"deck":"A","path":"/p","playedAtUnixSecs":1)";
    struct Case {
        const char *command;
        std::string args;
        std::string error;
    };
    const Case cases[] = {
        {"append_playout_log", "{" + full + "}",
         "invalid args `album` for command `append_playout_log`: command append_playout_log "
         "missing required key album"},
        {"append_playout_log",
         R"({"id":"x","timestampUtc":"t","title":"a","artist":"","album":"","durationSecs":"1",)"
         R"("deck":"A","path":"/p","playedAtUnixSecs":1})",
         "invalid args `durationSecs` for command `append_playout_log`:"},
        {"append_playout_log",
         R"({"id":"x","timestampUtc":"t","title":"a","artist":"","album":"","durationSecs":1,)"
         R"("deck":"A","path":"/p","playedAtUnixSecs":-1})",
         "invalid args `playedAtUnixSecs` for command `append_playout_log`:"},
        {"get_playout_log", R"({"limit":-1})",
         "invalid args `limit` for command `get_playout_log`:"},
        {"get_playout_log", R"({"limit":1.5})",
         "invalid args `limit` for command `get_playout_log`:"},
        {"get_playout_log", R"({"query":5})",
         "invalid args `query` for command `get_playout_log`:"},
        {"get_playout_log_range", R"({"fromUtc":"a","toUtc":"b"})",
         "invalid args `limit` for command `get_playout_log_range`:"},
        {"get_automation_log", R"({"limit":-3})",
         "invalid args `limit` for command `get_automation_log`:"},
        {"append_automation_log",
         R"({"ruleId":"r","triggerType":"t","actionType":"a","result":"x","success":"yes"})",
         "invalid args `success` for command `append_automation_log`:"},
        {"clear_playout_log", R"({"stationId":1})",
         "invalid args `stationId` for command `clear_playout_log`:"},
        {"export_playout_log_csv", R"({"startDate":[]})",
         "invalid args `startDate` for command `export_playout_log_csv`:"},
    };
    for (const Case &c : cases) {
        std::string answer = r.call(c.command, c.args);
        // Compares just the length of the expected text plus the "!", so a case may give the start
        // of the error and leave the parser's detail open.
        EXPECT_EQ(answer.substr(0, c.error.size() + 1), "!" + c.error) << c.command << c.args;
    }
    // A result of 0, and not the -1 of a failed read, also shows that the tables exist.
    EXPECT_EQ(r.count("playout_log"), 0);
    EXPECT_EQ(r.count("automation_log"), 0);
}

// The database file is junk, so the store stays closed. The four writing commands answer an error;
// the reads and the export answer as if the logs were empty.
TEST(PlayoutLogCommands, WithoutAStationDatabaseEveryCommandStillAnswers) {
    PlayoutLogCommandsRig r(/*junk=*/true);
    // Created after start-up, so errors logged while opening the junk file do not mix with those
    // of the commands.
    log::CaptureSink sink;
    EXPECT_EQ(r.call("append_playout_log",
                     R"({"id":"x1","timestampUtc":"2026-01-01T00:00:01.000Z","title":"a",)"
                     R"("artist":"","album":"","durationSecs":1,"deck":"A","path":"/p",)"
                     R"("playedAtUnixSecs":1})"),
              "!Database is not ready or failed to open");
    EXPECT_EQ(r.call("get_playout_log"), "[]");
    EXPECT_EQ(r.call("get_playout_log_range", R"({"fromUtc":"","toUtc":"~","limit":5})"), "[]");
    EXPECT_EQ(r.csv(), "timestamp_utc,deck,title,artist,album,duration_secs\n");
    EXPECT_EQ(r.call("clear_playout_log"), "!Database is not ready or failed to open");
    EXPECT_EQ(r.call("append_automation_log", R"({"ruleId":"r","triggerType":"t",)"
                                              R"("actionType":"a","result":"x","success":true})"),
              "!Database is not ready or failed to open");
    EXPECT_EQ(r.call("get_automation_log"), "[]");
    EXPECT_EQ(r.call("clear_automation_log"), "!Database is not ready or failed to open");
    EXPECT_TRUE(r.rig.engine->station_store->playout_plays_since(0).empty());
    // Every dropped write is logged at error level.
    std::vector<std::string> failed;
    // Keeps error records of the database target alone, so messages from other parts of the engine
    // cannot upset the exact list below.
    for (const auto &rec : sink.records())
        if (rec.level == log::Level::Error && rec.target == "app_lib::db")
            failed.push_back(rec.message);
    const std::string why = ": Database is not ready or failed to open";
    // One record for each refused write, in the order the commands were sent. The reads add none,
    // or the list would be longer.
    EXPECT_EQ(failed, (std::vector<std::string>{
                          "[db] playout_log_insert failed" + why,
                          "[db] playout_log_clear failed" + why,
                          "[db] automation_log_insert failed" + why,
                          "[db] automation_log_clear failed" + why,
                      }));
    // The planted file must come through byte for byte: neither start-up nor a refused write may
    // replace it with a new database.
    std::ifstream in(r.db_file);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "junk");
}

} // namespace
} // namespace zorvi::app
