// Automation scripts on a real engine: the language's results and messages through
// preview_automation_script, the hostile-script limits, the stored-script commands with their
// log row, and script mode of smart playlists.
#include "app/commands/script_commands.hpp"

#include "app/commands/script_fixture.hpp"
#include "records/json/record.hpp"
#include "script/interpreter/script_interpreter.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/content/smart_playlist_ops.hpp"
#include "studio/content/smart_playlist_store.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::app::commands {
namespace {

using records::ScriptRunResult;
using test::ScriptRig;

// Reserves the full size up front, since the sources built with it reach hundreds of thousands of
// bytes.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// Splits "U!,N" into "U!" and "N". An empty string gives no pieces, so a row without queued slots
// needs no special case, and a trailing comma adds no empty piece.
std::vector<std::string> split_commas(const std::string &s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < s.size()) {
        // find answers npos when no comma is left. The min turns that into the end of the string,
        // so the last piece is taken whole and the step past it ends the loop.
        const auto comma = std::min(s.find(',', at), s.size());
        out.push_back(s.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

// "ok Alpha,bravo" or "message@line" ("@null" without a line).
std::string outcome(const ScriptRunResult &r) {
    // A success without tracks gives "ok " with a trailing blank, which is why many rows below
    // expect exactly that text.
    if (r.success)
        return "ok " + ScriptRig::titles(r.preview_tracks);
    // A failure must carry an error. This text matches no expected outcome, so a missing one fails
    // the row instead of dereferencing an empty optional.
    if (!r.error)
        return "failed without an error";
    return r.error->message + "@" + (r.error->line ? std::to_string(*r.error->line) : "null");
}

using Logs = std::vector<std::string>;

// One script run with its expected results. The optional fields separate "not checked" (nullopt)
// from "must be empty" (an empty string or list), so a new row states only what it cares about.
struct Row {
    const char *name;
    // A std::string and not a char pointer, because one row holds a NUL byte and is built with an
    // explicit length of 7.
    std::string source;
    // An empty want marks the shuffled case, whose order cannot be written down beforehand. The
    // test then compares the preview with the playlist instead.
    std::string want; // outcome()
    std::optional<Logs> logs = std::nullopt;
    // The flag itself only makes the test check for a time of 0. The missing logs have to be asked
    // for with Logs{} in the same row.
    bool parse_error = false;      // no logs, executionMs 0
    bool target = false;           // run with P as target
    // A trailing "!" marks an urgent slot and is not part of its title.
    std::string queue_before = ""; // "U!,N": slots pushed before the run
    std::optional<std::string> queue_after = std::nullopt;
    std::optional<std::string> playlist_after = std::nullopt;
};

// Kept without a line number, because a run appends "@line" through outcome() while a smart
// playlist evaluation gives the bare text.
const std::string kNoTarget =
    "playlist.* called but no target playlist is set (run with a playlist context)";
const std::string kBudget =
    "Script exceeded maximum instruction count (100 000). Possible infinite loop.";
// The titles mix upper and lower case on purpose of order: a plain byte sort would put bravo after
// Charlie.
const std::string kAbc = "ok Alpha,bravo,Charlie";

// Builds the table of scripts. Short sources are written out, while those that probe a limit are
// generated at the end, mostly in pairs with one at the limit and one just past it.
std::vector<Row> language_rows() {
    const Logs all{"library.all()"};
    std::vector<Row> rows = {
        {"comment ends at the line feed", "x = 1 # c\nlibrary.all()", kAbc, all},
        {"hash inside a string", "x = 1 \"a#b\"", "Expected newline, got Str(\"a#b\")@1", Logs{},
         true},
        {"assignment does not chain", "a = b = c", "Expected newline, got Assign@1", Logs{}, true},
        {"newline after = is reported on the next line", "a = 1\nb = 2\nc =\nd = 4",
         "Unexpected token in expression: Newline@4", Logs{}, true},
        {"carriage returns are blanks", "a = 1\r\nb =\r\n",
         "Unexpected token in expression: Newline@3", Logs{}, true},
        {"comma before )", "library.all(1,)", "Unexpected token in expression: RParen@1", Logs{},
         true},
        {"argument list left open", "library.all(1",
         "Expected ',' or ')' in argument list, got Eof@1", Logs{}, true},
        {"argument list open over a line", "library.all(\n",
         "Unexpected token in expression: Eof@2", Logs{}, true},
        {"-.5 is a float", "x = 1 -.5", "Expected newline, got Float(-0.5)@1", Logs{}, true},
        {".5 is a dot", ".5", "Unexpected token in expression: Dot@1", Logs{}, true},
        {"no exponent", "x = 1e5", "Expected newline, got Ident(\"e5\")@1", Logs{}, true},
        {"minus and a space", "x = - 5", "Invalid integer@1", Logs{}, true},
        {"minus and a letter", "x = -a", "Invalid integer@1", Logs{}, true},
        {"above int64", "x = 9223372036854775808", "Invalid integer@1", Logs{}, true},
        {"below int64", "x = -9223372036854775809", "Invalid integer@1", Logs{}, true},
        {"smallest int64", "x = -9223372036854775808", "ok ", Logs{}},
        {"method without (", "1.x", "Expected '(' after method name 'x'@1", Logs{}, true},
        {"library.all without (", "library.all", "Expected '(' after method name 'all'@1", Logs{},
         true},
        {"dot at the end of a line", "t = library.all().\nt",
         "Expected method name after '.', got Newline@2", Logs{}, true},
        {"unknown escape keeps both", "x = 1 \"a\\qb\"", "Expected newline, got Str(\"a\\\\qb\")@1",
         Logs{}, true},
        {"known escapes", "x = 1 \"a\\\"b\\tc\"", "Expected newline, got Str(\"a\\\"b\\tc\")@1",
         Logs{}, true},
        {"escaped line feed counts a line", "x = 1 \"a\\\nb\"",
         "Expected newline, got Str(\"a\\\\\\nb\")@2", Logs{}, true},
        {"raw line feed in a string", "x = \"a\nb\"", "Unterminated string literal@1", Logs{},
         true},
        {"backslash at the end", "x = \"ab\\", "Unexpected end of escape@1", Logs{}, true},
        {"semicolon", "x = 1; y", "Unexpected character: ';'@1", Logs{}, true},
        {"single quote", "x = 'a'", "Unexpected character: '\\''@1", Logs{}, true},
        {"backslash", "x = \\", "Unexpected character: '\\\\'@1", Logs{}, true},
        {"euro sign", "x = 1 \u20ac", "Unexpected character: '\u20ac'@1", Logs{}, true},
        {"vertical tab", "x = 1\n\v", "Unexpected character: '\\u{b}'@2", Logs{}, true},
        {"NUL", std::string("x = 1\n\0", 7), "Unexpected character: '\\0'@2", Logs{}, true},
        {"zero-width space", "x = 1\n\u200b", "Unexpected character: '\\u{200b}'@2", Logs{}, true},
        {"1e17", "x = 1 100000000000000000.0", "Expected newline, got Float(1e17)@1", Logs{}, true},
        {"1e-5", "x = 1 0.00001", "Expected newline, got Float(1e-5)@1", Logs{}, true},
        {"100.0", "x = 1 100.0", "Expected newline, got Float(100.0)@1", Logs{}, true},
        {"-3", "x = 1 -3", "Expected newline, got Int(-3)@1", Logs{}, true},
        {"default script with a target",
         "# zorvi Script\ntracks = library.all().shuffle().limit(20)\nplaylist.set(tracks)", "",
         Logs{"library.all()", "tracklist.shuffle() on 3 tracks", "tracklist.limit(20)",
              "playlist.set(3 tracks)"},
         false, true},
        {"default script without a target",
         "# zorvi Script\ntracks = library.all().shuffle().limit(20)\nplaylist.set(tracks)",
         kNoTarget + "@3",
         Logs{"library.all()", "tracklist.shuffle() on 3 tracks", "tracklist.limit(20)"}},
        {"a method call leaves its receiver", "t = library.all()\nt.shuffle()\nt", kAbc},
        {"limit 0", "library.all().limit(0)", "ok ", Logs{"library.all()", "tracklist.limit(0)"}},
        {"limit -1", "library.all().limit(-1)", kAbc,
         Logs{"library.all()", "tracklist.limit(18446744073709551615)"}},
        {"limit 2.9", "library.all().limit(2.9)", "ok Alpha,bravo",
         Logs{"library.all()", "tracklist.limit(2)"}},
        {"limit -2.5", "library.all().limit(-2.5)", kAbc,
         Logs{"library.all()", "tracklist.limit(18446744073709551614)"}},
        {"limit 1e20", "library.all().limit(100000000000000000000.0)", kAbc,
         Logs{"library.all()", "tracklist.limit(9223372036854775807)"}},
        {"limit without n", "library.all().limit()",
         "limit(n): missing required argument at position 0@1", all},
        {"limit of a string", "library.all().limit(\"2\")",
         "limit(n): argument 0 must be an integer, got string@1", all},
        {"limit of a built-in", "library.all().limit(library)",
         "limit(n): argument 0 must be an integer, got library@1", all},
        {"count feeds limit", "library.all().limit(library.all().count())", kAbc,
         Logs{"library.all()", "library.all()", "tracklist.limit(3)"}},
        {"filter_duration", "library.all().filter_duration(1.5, 2.5)", "ok bravo",
         Logs{"library.all()", "tracklist.filter_duration(1.5, 2.5) \u2192 1"}},
        {"filter_duration min above max", "library.all().filter_duration(3, 1)", "ok ",
         Logs{"library.all()", "tracklist.filter_duration(3, 1) \u2192 0"}},
        {"filter_duration one bound", "library.all().filter_duration(1)",
         "filter_duration(min, max): missing required argument at position 1@1", all},
        {"filter_duration of a string", "library.all().filter_duration(\"a\", 2)",
         "filter_duration(min, max): argument 0 must be a number, got string@1", all},
        {"filter_genre ignores case", "library.all().filter_genre(\"ROCK\")", "ok Alpha,Charlie",
         Logs{"library.all()", "tracklist.filter_genre(rock) \u2192 2"}},
        {"library.genre is exact", "library.genre(\"rock\")", "ok Charlie",
         Logs{"library.genre(rock)"}},
        {"method names keep their case", "library.All()", "Unknown library method: 'All'@1",
         Logs{}},
        {"built-in names keep their case", "Library.all()", "Undefined variable: Library@1",
         Logs{}},
        {"unknown queue method", "queue.nope()", "Unknown queue method: 'nope'@1", Logs{}},
        {"unknown playlist method", "playlist.nope()", "Unknown playlist method: 'nope'@1", Logs{},
         false, true},
        {"method on an int", "5.limit(1)", "Cannot call method 'limit' on value of type int@1"},
        {"method on a float", "1.5.limit(1)",
         "Cannot call method 'limit' on value of type float@1"},
        {"bare call", "all()", "Undefined variable: __global__@1", Logs{}},
        {"bare call on __global__", "__global__ = library\nall()", kAbc, all},
        {"a null argument after the playlist is cleared", "queue.push(playlist.clear())",
         "queue.push(tracks): argument 0 must be a TrackList, got null@1", Logs{"playlist.clear()"},
         false, true, "", "", ""},
        // A statement's value is null here: the pushed list is an argument, not a result.
        {"push_urgent on an empty queue", "queue.push_urgent(library.all())", "ok ",
         Logs{"library.all()", "queue.push_urgent(3 tracks)"}, false, false, "",
         "Charlie!,bravo!,Alpha!"},
        {"push_urgent behind urgent slots", "queue.push_urgent(library.all())", "ok ", std::nullopt,
         false, false, "U!,N", "U!,Charlie!,bravo!,Alpha!,N"},
        {"a failure keeps earlier work", "a = library.all()\nqueue.push(a)\nx.limit(1)",
         "Undefined variable: x@3", Logs{"library.all()", "queue.push(3 tracks)"}, false, false, "",
         "Alpha,bravo,Charlie"},
        {"a variable named like a built-in is never read", "queue = 5\nq = queue\nq.clear()", "ok ",
         Logs{"queue.clear()"}, false, false, "N", ""},
        {"extra arguments are ignored", "library.all(1).limit(2, 3)", "ok Alpha,bravo",
         Logs{"library.all()", "tracklist.limit(2)"}},
        {"search with a blank text is all", "library.search(\"  \")", kAbc,
         Logs{"library.search(  )"}},
        {"reverse", "library.all().reverse()", "ok Charlie,bravo,Alpha", all},
        {"arguments over several lines", "library.all().filter_duration(\n1,\n\n2\n)",
         "ok Alpha,bravo", std::nullopt},
        {"true is a literal before (", "true(1)", "Expected newline, got LParen@1", Logs{}, true},
        {"comments only", "# one\n\n   # two", "ok ", Logs{}},
    };
    // Each "x = 1" uses two counts, so 50 000 statements come to exactly 100 000 and still pass.
    rows.push_back({"50 000 statements", repeat("x = 1\n", 50'000), "ok ", Logs{}});
    // One more statement needs 100 002 counts. The budget error carries no line, hence "@null",
    // and nothing has been logged because the script calls no built-in.
    rows.push_back({"50 001 statements", repeat("x = 1\n", 50'001), kBudget + "@null", Logs{}});
    // One line for library.all() and one for each of the 40 000 limits. With a call and an
    // argument apiece the chain uses a little over 80 000 counts, which stays within the budget.
    Logs chain_logs(40'001, "tracklist.limit(3)");
    chain_logs[0] = "library.all()";
    rows.push_back({"a chain of 40 000 calls", "t = library.all()\nt" + repeat(".limit(3)", 40'000),
                    kAbc, chain_logs});
    // The 60 000 calls and t count first, then one argument per call before it runs.
    Logs cut_logs(39'996, "tracklist.limit(3)");
    // 39 996 lines are library.all() and 39 995 limits. Together with the 60 000 calls and t,
    // those 39 995 arguments make 99 996 counts, which leaves 4 of the 100 000 for the rest of the
    // script. The next argument goes over the budget before its limit can run and log.
    cut_logs[0] = "library.all()";
    rows.push_back({"a chain of 60 000 calls", "t = library.all()\nt" + repeat(".limit(3)", 60'000),
                    kBudget + "@null", cut_logs});
    // The depth is refused while parsing, so no call runs and the logs stay empty.
    rows.push_back({"65 nested argument lists", repeat("library.all(", 65) + repeat(")", 65),
                    "Too many nested argument lists (at most 64)@1", Logs{}, true});
    // The deepest list allowed. The calls run from the inside out and each logs once, and since
    // library.all ignores its arguments the outermost one still gives all three tracks.
    rows.push_back({"64 nested argument lists", repeat("library.all(", 64) + repeat(")", 64), kAbc,
                    Logs(64, "library.all()")});
    // The source is one long comment, so nothing but its length can fail. The "#" adds the byte
    // that takes 1 048 576 to 1 048 577.
    rows.push_back({"source over 1 MiB", "#" + std::string(1'048'576, 'c'),
                    "Script too long: 1048577 bytes (at most 1048576)@null", Logs{}, true});
    // With the "#" this is exactly 1 048 576 bytes, the largest source accepted.
    rows.push_back({"source of 1 MiB", "#" + std::string(1'048'575, 'c'), "ok ", Logs{}});
    return rows;
}

// All rows share one rig and its seeded library. Previews really change the queue and the
// playlist, so both are put back to a known state before each row.
TEST(script_commands, language_rows_by_preview) {
    ScriptRig s;
    s.seed_abc();
    for (const Row &row : language_rows()) {
        SCOPED_TRACE(row.name);
        s.engine().queue->clear();
        // The playlist starts with one track X, so a row that expects an empty playlist can tell a
        // real clear from a playlist that was never touched.
        s.engine().playlists->set_tracks(s.p, {ScriptRig::entry("/m/x", "X")});
        for (const std::string &slot : split_commas(row.queue_before)) {
            const bool urgent = slot.ends_with('!');
            // urgent counts as 0 or 1 in the subtraction, which drops the mark: "U!" gives "U",
            // and "N" stays whole.
            auto e = ScriptRig::entry("/m/q", slot.substr(0, slot.size() - urgent));
            ASSERT_TRUE(urgent ? s.engine().queue->push_urgent(e) : s.engine().queue->push(e));
        }
        // The target is passed only when the row asks for it. Without it, playlist calls must fail
        // with kNoTarget.
        const auto r = s.preview(row.source, row.target ? std::optional(s.p) : std::nullopt);
        if (row.want.empty()) {
            // A shuffled result: the playlist holds what the preview shows, in its order.
            EXPECT_TRUE(r.success) << outcome(r);
            EXPECT_EQ(r.preview_tracks.size(), 3u);
            EXPECT_EQ(s.playlist_titles(), ScriptRig::titles(r.preview_tracks));
        } else {
            EXPECT_EQ(outcome(r), row.want);
        }
        // A failed run shows no tracks, even when earlier statements had produced some.
        if (!r.success) {
            EXPECT_TRUE(r.preview_tracks.empty());
        }
        // Long logs are compared inside EXPECT_TRUE, so a mismatch does not print tens of
        // thousands of lines. The sizes are checked first because they say more about where a run
        // was cut.
        if (row.logs && row.logs->size() > 100) {
            ASSERT_EQ(r.logs.size(), row.logs->size());
            EXPECT_TRUE(r.logs == *row.logs);
        } else if (row.logs) {
            EXPECT_EQ(r.logs, *row.logs);
        }
        // A script that fails to parse never starts to run, so its time is exactly 0 and not
        // merely small.
        if (row.parse_error) {
            EXPECT_EQ(r.execution_ms, 0u);
        }
        // Checked after failed runs as well, since changes made before the failing statement are
        // kept.
        if (row.queue_after) {
            EXPECT_EQ(s.queue_titles(), *row.queue_after);
        }
        if (row.playlist_after) {
            EXPECT_EQ(s.playlist_titles(), *row.playlist_after);
        }
    }
}

// Every entry is a library row: path, title, artist, album and duration, the rest absent.
TEST(script_commands, entries_come_from_library_rows) {
    ScriptRig s;
    // The row is filled beyond what an entry takes over. bpm, musical_key, loudness_lufs and
    // energy have values here and must still come out as null below.
    auto r = test::run_process(
        {"sqlite3", (s.zorvi / "library.db").string(),
         "INSERT INTO tracks (path, title, artist, album, duration_secs, bpm, musical_key, "
         "loudness_lufs, energy) VALUES ('/m/k.flac','K','Kay','Kal',90.5,120,'8A',-9,5)"});
    ASSERT_TRUE(r.ok()) << r.err;
    const auto result = s.preview("library.all()");
    ASSERT_TRUE(result.success) << outcome(result);
    // The whole JSON text is compared, so field names, their order and the explicit nulls are all
    // fixed. The x delimiter is needed because the log text holds a parenthesis followed by a
    // quote, which would end a plain raw string. The run time varies and is taken from the result
    // itself.
    EXPECT_EQ(records::json::to_json_string(result).value_or("?"),
              R"x({"success":true,"error":null,"previewTracks":[{"path":"/m/k.flac","title":"K",)x"
              R"x("artist":"Kay","album":"Kal","durationSecs":90.5,"bpm":null,"cueInSecs":null,)x"
              R"x("cueOutSecs":null,"crossfadeOverride":null,"coverArt":null,"musicalKey":null,)x"
              R"x("energy":null,"loudnessLufs":null,"softScore":0.0,"slotIndex":null}],)x"
              R"x("logs":["library.all()"],"executionMs":)x" +
                  std::to_string(result.execution_ms) + "}");
}

// Hostile scripts against lowered limits: memory counts every live list once (shared copies
// are free), time stops a run between two pushes with the earlier pushes kept.
TEST(script_commands, memory_and_time_limits) {
    ScriptRig s;
    // 200 rows of 128 + 400 + 4 bytes: 106 400 bytes a list, so the tenth live one passes 1 MiB.
    s.seed_library("(printf('/%0399d', 0), 'T000', '[]', 1)");
    // Adds rows 1 to 199 to the seeded row 0. Each path is a slash and 399 padded digits, so 400
    // bytes, and each title is T and three digits, so 4 bytes. Changing either format changes the
    // sums this test rests on.
    auto r = test::run_process(
        {"sqlite3", (s.zorvi / "library.db").string(),
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
         "INSERT INTO tracks (path, title) SELECT printf('/%0399d', i), printf('T%03d', i) FROM "
         "n"});
    ASSERT_TRUE(r.ok()) << r.err;
    auto &e = s.engine();
    // A minute of run time keeps the time limit out of the way, so only memory can stop these
    // scripts.
    const script::ScriptLimits small{.time_ms = 60'000, .memory_mib = 1};
    EngineScriptHost host(e);
    std::string lists;
    for (int i = 1; i <= 20; ++i)
        lists += fmt::format("a{} = library.all()\n", i);
    EXPECT_EQ(outcome(script::run_script(lists, host, std::nullopt, small)),
              "Script exceeded maximum memory (1 MiB).@10");
    std::string shared = "a = library.all()\n";
    // This leaves two thousand more variables on one list. limit(1000) keeps all 200 tracks, so
    // its result can share the list it came from. Counted separately, these would pass 1 MiB
    // within the first few rounds. A failed run shows no tracks, so 200 of them also prove that
    // the run succeeded.
    for (int i = 1; i <= 1000; ++i)
        shared += fmt::format("b{} = a\nc{} = a.limit(1000)\n", i, i);
    EXPECT_EQ(script::run_script(shared, host, std::nullopt, small).preview_tracks.size(), 200u);
    // Lists let go are no longer counted.
    EXPECT_TRUE(
        script::run_script(repeat("a = library.all()\n", 30), host, std::nullopt, small).success);

    // Here the roles are swapped: time is short, and memory is wide enough for the one small list
    // that each statement needs.
    const script::ScriptLimits brief{.time_ms = 100, .memory_mib = 64};
    // Run to its end this would queue 4 000 000 entries, far more than the time allowed is meant
    // to cover.
    auto timed = script::run_script(repeat("queue.push(library.all())\n", 20'000), host,
                                    std::nullopt, brief);
    EXPECT_FALSE(timed.success);
    // Both assertions guard the dereferences that follow, since a run without an error or a line
    // has nothing to compare.
    ASSERT_TRUE(timed.error);
    EXPECT_EQ(timed.error->message, "Script exceeded maximum execution time (100 ms).");
    ASSERT_TRUE(timed.error->line);
    const auto line = *timed.error->line;
    const auto queued = e.queue->snapshot().size();
    // Whole statements before the failing one pushed all their entries; it pushed part.
    EXPECT_GE(queued, (line - 1) * 200);
    EXPECT_LE(queued, line * 200);
    EXPECT_GE(timed.execution_ms, 100u);
}

// The stored-script commands and the run's automation-log row.
TEST(script_commands, stored_scripts_and_their_runs) {
    ScriptRig s;
    s.seed_abc();
    auto &e = s.engine();
    // The two scripts differ in what they need: the first pushes to the queue and runs without a
    // target, while the second adds to a playlist and fails without one.
    auto one = create_automation_script(e, {"One", "d", "t = library.all()\nqueue.push(t)"});
    ASSERT_TRUE(one);
    auto two = create_automation_script(e, {"Two", "", "playlist.add(library.all())"});
    ASSERT_TRUE(two);
    EXPECT_NE(one->id, two->id);
    EXPECT_EQ(one->created_at, one->updated_at);
    auto listed = list_automation_scripts(e);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, one->id);
    EXPECT_EQ(get_automation_script(e, {one->id}), *one);

    // An update is a patch. Fields given as nullopt keep their stored value, which the name and
    // source checks below confirm, while an empty string is a value of its own.
    EXPECT_TRUE(
        update_automation_script(e, {two->id, {std::nullopt, std::string(), std::nullopt}}));
    auto patched = get_automation_script(e, {two->id});
    ASSERT_TRUE(patched);
    EXPECT_EQ(patched->name, "Two");
    EXPECT_EQ(patched->source, two->source);
    // Not a strict comparison, because creation and update can fall into the same unit of the
    // clock.
    EXPECT_GE(patched->updated_at, two->updated_at);
    // An unknown id is not an error: the call succeeds and answers false.
    EXPECT_EQ(update_automation_script(e, {"nope", {}}), Result<bool>(false));

    // Puts the newest log row into one string, so each check covers every field at once. "none"
    // stands for an empty log and keeps log[0] from being read.
    auto row = [&] {
        auto log = e.get_automation_log(1);
        return log.empty() ? std::string("none")
                           : fmt::format("{}|{}|{}|{}|{}|{}", log[0].rule_id, log[0].station_id,
                                         log[0].trigger_type, log[0].action_type, log[0].result,
                                         log[0].success);
    };
    auto ran = run_automation_script(e, {one->id, std::nullopt});
    EXPECT_TRUE(ran.success);
    EXPECT_EQ(s.queue_titles(), "Alpha,bravo,Charlie");
    // The 2 logs are library.all() and queue.push. The time in the row must be the same one that
    // the run returned.
    EXPECT_EQ(row(), fmt::format("{}|local|manual|script|Ran successfully (2 logs, {} ms)|true",
                                 one->id, ran.execution_ms));
    auto no_target = run_automation_script(e, {two->id, std::nullopt});
    EXPECT_EQ(outcome(no_target), kNoTarget + "@1");
    EXPECT_EQ(row(), fmt::format("{}|local|manual|script|{}|false", two->id, kNoTarget));
    // The same script succeeds once a playlist is given, so the failure above came from the
    // missing target alone.
    EXPECT_TRUE(run_automation_script(e, {two->id, s.p}).success);
    EXPECT_EQ(s.playlist_titles(), "Alpha,bravo,Charlie");

    EXPECT_EQ(delete_automation_script(e, {one->id}), Result<bool>(true));
    // The second delete finds nothing and answers false, so repeating it does no harm.
    EXPECT_EQ(delete_automation_script(e, {one->id}), Result<bool>(false));
    // A run of a deleted script still writes its log row. Nothing was executed, so the time is 0
    // and the error has no line.
    auto gone = run_automation_script(e, {one->id, std::nullopt});
    EXPECT_EQ(outcome(gone), fmt::format("Script '{}' not found@null", one->id));
    EXPECT_EQ(gone.execution_ms, 0u);
    EXPECT_EQ(row(),
              fmt::format("{}|local|manual|script|Script '{}' not found|false", one->id, one->id));
}

TEST(script_commands, without_a_station_database) {
    // The false leaves the station database out. Lookups then find nothing, while create has to
    // report an error, because the caller would otherwise hold a record that exists nowhere.
    ScriptRig s(false);
    auto &e = s.engine();
    EXPECT_TRUE(list_automation_scripts(e).empty());
    EXPECT_FALSE(get_automation_script(e, {"x"}));
    EXPECT_FALSE(update_automation_script(e, {"x", {}}));
    EXPECT_FALSE(delete_automation_script(e, {"x"}));
    auto created = create_automation_script(e, {"n", "", ""});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text(),
              "The station database is not open; the script was not stored");
    // Without a database the run reports the script as not found, the same outcome as for a
    // deleted id, but here no log row remains.
    EXPECT_EQ(outcome(run_automation_script(e, {"x", std::nullopt})), "Script 'x' not found@null");
    EXPECT_TRUE(e.get_automation_log(10).empty());
}

// A failed insert is an error, not a record that was never stored.
TEST(script_commands, a_failed_insert_is_reported) {
    ScriptRig s;
    ASSERT_TRUE(s.db);
    // The trigger refuses inserts only, so the table can still be read and the list at the end
    // shows that no row was kept.
    auto r = test::run_process({"sqlite3", (s.zorvi / "zorvi.db").string(),
                                "CREATE TRIGGER no_scripts BEFORE INSERT ON automation_scripts "
                                "BEGIN SELECT RAISE(ABORT, 'read only'); END"});
    ASSERT_TRUE(r.ok()) << r.err;
    auto created = create_automation_script(s.engine(), {"n", "", ""});
    ASSERT_FALSE(created);
    // Only the start is fixed, since the rest is the reason that comes from the database.
    EXPECT_TRUE(created.error().text().starts_with("Could not store the script: "))
        << created.error().text();
    EXPECT_TRUE(list_automation_scripts(s.engine()).empty());
}

// Script mode runs on the evaluation's library handle, without a target playlist.
TEST(script_commands, script_mode_smart_playlists) {
    ScriptRig s;
    s.seed_abc();
    auto &e = s.engine();
    auto smart = studio::create_smart_playlist(e, "S", "");
    ASSERT_TRUE(smart);
    // Stores a new script and points the same smart playlist at it, so each call replaces the rule
    // of the one before. The answer has the form of outcome(), except that an error comes without
    // its line.
    auto evaluate_with = [&](const std::string &source) {
        auto script = create_automation_script(e, {"s", "", source});
        EXPECT_TRUE(script);
        records::SmartPlaylistUpdate u;
        u.name = "S";
        u.rule_mode = records::RuleMode::Script;
        // An empty id is used when the script could not be stored, so the lambda goes on to its
        // other checks without dereferencing a failed result.
        u.script_id = script ? script->id : "";
        EXPECT_EQ(studio::update_smart_playlist(e, smart->id, u), Result<bool>(true));
        auto r = studio::evaluate_smart_playlist(e, smart->id);
        return r ? "ok " + ScriptRig::titles(*r) : r.error().text();
    };
    // library.genre compares exactly, so the case of the text matters here. filter_genre in the
    // next check ignores case and finds both Alpha and Charlie.
    EXPECT_EQ(evaluate_with("library.genre(\"Jazz\")"), "ok bravo");
    EXPECT_EQ(evaluate_with("library.search(\"\").filter_genre(\"rock\")"), "ok Alpha,Charlie");
    EXPECT_EQ(evaluate_with("t = library.all()\nplaylist.set(t)"), kNoTarget);
    // Its queue built-ins act like any run's.
    EXPECT_EQ(evaluate_with("queue.push(library.genre(\"Rock\"))\nlibrary.all().limit(1)"),
              "ok Alpha");
    // Only Alpha has the genre written "Rock", so one entry was pushed. The evaluation's own
    // result came from the last statement, and the push before it stayed in effect.
    EXPECT_EQ(s.queue_titles(), "Alpha");
}

} // namespace
} // namespace zorvi::app::commands
