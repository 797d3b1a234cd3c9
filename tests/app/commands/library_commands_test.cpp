/*
 * Sends library commands by name through the dispatcher to an engine rig and compares the text
 * each one answers, where a leading "!" marks an error. Blocking work runs inline in the rig, so
 * an answer is complete when the call returns. Folder scans are the exception: they answer at once
 * and finish on another thread, so the tests wait for a log record or an event before looking
 * further. Some tests keep the library closed, to show which commands refuse without it and which
 * work on files alone.
 */
#include "app/commands/library_commands.hpp"

#include "app/commands/call_command.hpp"
#include "app/dispatch.hpp"
#include "platform/log.hpp"
#include "records/json/reader.hpp"
#include "studio/app_handle.hpp"
#include "studio/content/library.hpp"
#include "studio/engine_rig.hpp"
#include "support/process.hpp"
#include "support/recorded_events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zorvi::app {
namespace {

namespace fs = std::filesystem;

// Holds one engine and the command context that points at it. With with_library false the engine
// still exists but its library is never opened, which is the state the "Library not ready" answers
// depend on.
struct LibraryCommandsRig {
    test::EngineRig rig;
    CommandContext ctx;
    std::shared_ptr<test::RecordedEvents> events = std::make_shared<test::RecordedEvents>();

    explicit LibraryCommandsRig(bool with_library = true) {
        ctx.engine = rig.engine;
        // Running the work on the calling thread means call() can return the finished answer
        // without any waiting.
        ctx.post_blocking = [](std::function<void()> work) { work(); };
        studio::attach_app_handle(*rig.engine, events);
        if (with_library) {
            // The database lives in a "zorvi" folder under the rig's own directory, so each rig
            // starts with an empty library.
            rig.engine->library->open((rig.dir.path() / "zorvi").string());
            EXPECT_TRUE(rig.engine->library->is_open());
        }
    }
    studio::Library &library() { return *rig.engine->library; }

    // Returns the answer as text: the JSON body on success, or "!" followed by the message on
    // failure. args_json must be a whole JSON object.
    std::string call(const std::string &name, std::string_view args_json = "{}") {
        return test::call_command(ctx, name, args_json);
    }
};

TEST(LibraryCommands, AnswerLibraryNotReadyWithoutALibrary) {
    LibraryCommandsRig r(false);
    // Each argument object is well formed, so the refusal can only come from the closed library.
    // Even the bulk update with an empty id list is refused here, while the same command with an
    // open library answers 0.
    for (auto [name, args] : std::initializer_list<std::pair<const char *, const char *>>{
             {"get_library_stats", "{}"},
             {"get_library_tracks", R"({"filter":{}})"},
             {"count_library_tracks", R"({"filter":{}})"},
             {"search_library", R"({"query":"x"})"},
             {"get_track_by_path", R"({"path":"/x.mp3"})"},
             {"relocate_library_folder", R"({"oldFolder":"/a","newFolder":"/b"})"},
             {"bulk_update_library_tracks", R"({"ids":[],"update":{}})"},
         })
        EXPECT_EQ(r.call(name, args), "!Library not ready") << name;
    // The sink has to exist before the scan starts, because the error is logged from another
    // thread and could otherwise be written before anyone captures it.
    zorvi::log::CaptureSink logs;
    // The answer is null even though the scan cannot run: the command only starts the scan, and
    // the refusal shows up in the log alone.
    EXPECT_EQ(r.call("scan_folder", R"({"folderPath":"/nowhere"})"), "null");
    // hang bound: the refused scan logs from its pool thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Leaves on the first sight of the record or at the deadline. Running out of time is not
    // reported here; the check after the loop fails in that case.
    while (!logs.contains(zorvi::log::Level::Error, "[library] Library not ready for scan") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait matched level and text only, so this repeats the lookup with the third argument
    // pinned as well.
    EXPECT_TRUE(logs.contains(zorvi::log::Level::Error, "[library] Library not ready for scan",
                              "app_lib::audio::engine"));
    // A refused scan must not look like a finished one to listeners, so neither progress nor
    // completion may have been emitted.
    EXPECT_TRUE(r.events->seen.empty());
}

TEST(LibraryCommands, AFailedOpenIsLoggedAndLeavesTheSlotEmpty) {
    LibraryCommandsRig r(false);
    // A directory sitting where the database file belongs makes the open fail whatever rights the
    // test process has.
    fs::create_directories(r.rig.dir.path() / "zorvi" / "library.db");
    // Created after the rig, so that records from building the engine do not count towards the
    // single one expected.
    zorvi::log::CaptureSink logs;
    r.rig.engine->library->open((r.rig.dir.path() / "zorvi").string());
    EXPECT_FALSE(r.rig.engine->library->is_open());
    // Must be an ASSERT, since the next line indexes the first record.
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_TRUE(logs.records()[0].message.starts_with("[library] Failed to open database: "));
    EXPECT_EQ(r.call("get_library_stats", "{}"), "!Library not ready");
}

TEST(LibraryCommands, ArgumentsAndPathsAreCheckedBeforeAnyWork) {
    LibraryCommandsRig r;
    // The only row in a fresh database. The table relies on it: the update cases address id 1, the
    // counts expect 1, and the empty artist and album are why the stats report 0 unique ones.
    ASSERT_TRUE(r.library().with_db([](library::LibraryDb &db) -> Result<void> {
        return db.insert_scanned({.path = "/t/a.mp3",
                                  .title = "A",
                                  .artist = {},
                                  .album = {},
                                  .year = {},
                                  .bpm = {},
                                  .musical_key = {},
                                  .loudness_lufs = {}});
    }));
    // An empty want accepts any answer that begins with "!invalid args `". The rows also pin the
    // order of checks. In "second path bad" both "/b/../c" and "rel" are wrong, and the first
    // wrong one decides the answer. In "both relocation paths read first" the absent newPath is
    // reported although oldPath contains "..", so arguments are all read before any path is
    // judged.
    struct Case {
        const char *name;
        const char *command;
        const char *args;
        std::string want;
    } cases[] = {
        {"relative scan", "scan_folder", R"({"folderPath":"rel/x"})",
         "!File path must be absolute"},
        {"second path bad", "scan_paths", R"({"paths":["/a","/b/../c","rel"]})",
         "!Path traversal not allowed"},
        {"NUL in a path", "get_track_by_path", "{\"path\":\"/a\\u0000b\"}",
         "!Path traversal not allowed"},
        {"relative lookup", "get_track_by_path", R"({"path":"rel/x.mp3"})",
         "!File path must be absolute"},
        {"both relocation paths read first", "relocate_library_track",
         R"({"oldPath":"/a/../b.mp3"})",
         "!invalid args `newPath` for command `relocate_library_track`: command "
         "relocate_library_track missing required key newPath"},
        {"old checked before new", "relocate_library_track",
         R"({"oldPath":"/a/../b.mp3","newPath":"rel"})", "!Path traversal not allowed"},
        {"fractional energy", "update_library_track", R"({"id":1,"update":{"energy":2.5}})", ""},
        {"fractional id in list", "bulk_update_library_tracks", R"({"ids":[1,2.5],"update":{}})",
         ""},
        {"negative bucket count", "generate_waveform", R"({"filePath":"/x.wav","numBuckets":-1})",
         ""},
        {"unknown path", "get_track_by_path", R"({"path":"/t/none.mp3"})", "null"},
        {"empty edit", "update_library_track", R"({"id":1,"update":{}})", "false"},
        {"empty id list", "bulk_update_library_tracks", R"({"ids":[],"update":{"title":"x"}})",
         "0"},
        {"peaks stored", "set_library_track_waveform", R"({"path":"/t/a.mp3","peaks":[0.5,1,0]})",
         "true"},
        {"peaks past the float range", "set_library_track_waveform",
         R"({"path":"/t/a.mp3","peaks":[1e39]})", ""},
        {"taken path", "relocate_library_track",
         R"({"oldPath":"/t/none.mp3","newPath":"/t/a.mp3"})", "false"},
        {"prefixes not a list", "get_library_tracks", R"({"filter":{"pathPrefixes":"/t/"}})", ""},
        {"prefixes not a list, counted", "count_library_tracks",
         R"({"filter":{"pathPrefixes":"/t/"}})", ""},
        {"count ignores paging", "count_library_tracks",
         R"({"filter":{"pathPrefixes":["/t/"],"limit":0,"offset":5}})", "1"},
        {"count of no prefixes", "count_library_tracks", R"({"filter":{"pathPrefixes":[]}})", "0"},
        {"stats in key order", "get_library_stats", "{}",
         R"({"trackCount":1,"totalDurationSecs":0.0,"uniqueArtists":0,"uniqueAlbums":0})"},
    };
    // The rows share one database and run in order. An empty prefix list counts 0 tracks rather
    // than all of them, and limit 0 with offset 5 still counts 1.
    for (const auto &c : cases) {
        const std::string got = r.call(c.command, c.args);
        if (c.want.empty())
            EXPECT_TRUE(got.starts_with(std::string("!invalid args `"))) << c.name << ": " << got;
        else
            EXPECT_EQ(got, c.want) << c.name;
    }
    // The input [0.5,1,0] is stored as floats and written back with decimals. The later row with
    // 1e39, which is above the largest float (about 3.4e38), was refused and left these peaks as
    // they were.
    EXPECT_EQ(r.library().track_by_path("/t/a.mp3").value()->waveform_peaks_json, "[0.5,1.0,0.0]");
    const std::string not_list =
        r.call("get_library_tracks", R"({"filter":{"pathPrefixes":"/t/"}})");
    // The table checks only the general prefix; here the argument named is pinned too. It is the
    // outer `filter`, although the wrong value sits in its pathPrefixes key.
    EXPECT_TRUE(not_list.starts_with("!invalid args `filter` for command `get_library_tracks`: "))
        << not_list;
}

TEST(LibraryCommands, ScanThenEditSearchAndRelocate) {
    LibraryCommandsRig r;
    const fs::path music = r.rig.dir.path() / "Music";
    fs::create_directories(music);
    // Generates two 0.3 second tones with ffmpeg, which must be on the path; without it the test
    // fails rather than skips.
    for (const char *name : {"x.wav", "y.wav"}) {
        auto p = test::run_process({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "sine=d=0.3", (music / name).string()});
        ASSERT_TRUE(p.ok()) << p.err;
    }
    // The folder is pasted into the JSON unescaped, so its path must not contain a quote or a
    // backslash.
    EXPECT_EQ(r.call("scan_folder", R"({"folderPath":")" + music.string() + "\"}"), "null");
    // The scan runs in the background; no event or track may be read before its completion event
    // has arrived.
    ASSERT_TRUE(r.events->wait_for("library-scan-complete"));
    {
        // Events are recorded from the scan's thread, so the list is read under its mutex. The
        // block ends before further commands run, so none of their events has to wait for the
        // lock. Only the last two of the four events are compared.
        std::lock_guard lock(r.events->mutex);
        ASSERT_EQ(r.events->seen.size(), 4u);
        EXPECT_EQ(r.events->seen[2].second, R"({"currentFile":"","scanned":2,"total":2})");
        EXPECT_EQ(r.events->seen[3].second, R"({"folder":"batch"})");
    }
    // The outer value() unwraps the result and the inner one the optional track. The copy keeps
    // the id usable after later edits. The 199 commas counted below mean 200 peaks.
    const auto x = r.library().track_by_path((music / "x.wav").string()).value().value();
    // Two files: peaks computed during the scan by the engine's decoder.
    EXPECT_EQ(std::count(x.waveform_peaks_json.begin(), x.waveform_peaks_json.end(), ','), 199);

    const std::string id = std::to_string(x.id);
    EXPECT_EQ(
        r.call(
            "update_library_track",
            R"({"id":)" + id +
                R"(,"update":{"artist":"Zed","explicit":true,"bpm":128.7,"genres":["Ro\"ck"]}})"),
        "true");
    // The lower-case query has to find the artist "Zed", so the search ignores case.
    const auto found = r.call("search_library", R"({"query":"zed"})");
    EXPECT_NE(found.find(R"("artist":"Zed")"), std::string::npos) << found;
    // genresJson is JSON text inside a JSON string, so the quote in Ro"ck is escaped twice: first
    // to Ro\"ck in the inner list, then again in the answer.
    EXPECT_NE(found.find(R"("genresJson":"[\"Ro\\\"ck\"]")"), std::string::npos) << found;
    // Here the genres come back as a real list, so the same quote is escaped only once.
    EXPECT_EQ(r.call("get_library_genres", "{}"), R"(["Ro\"ck"])");

    // Moving the file away leaves its row pointing at nothing, while x.wav stays in place and must
    // not be listed.
    fs::rename(music / "y.wav", r.rig.dir.path() / "y.wav");
    EXPECT_EQ(r.call("get_missing_library_tracks", "{}"),
              "[\"" + (music / "y.wav").string() + "\"]");
    // The old folder ends in a slash and the new one does not. Both rows are counted, including
    // the one whose file has gone, and /t/Audio is never created here: only stored paths change.
    EXPECT_EQ(r.call("relocate_library_folder",
                     R"({"oldFolder":")" + music.string() + R"(/","newFolder":"/t/Audio"})"),
              "2");
    // Succeeds only if the relocation produced exactly /t/Audio/x.wav, with one slash at the join.
    EXPECT_EQ(r.call("delete_track_from_library", R"({"path":"/t/Audio/x.wav"})"), "true");
}

// Waveforms, cover art, metadata and tagging work on the file itself, so they answer with the
// library closed.
TEST(LibraryCommands, FileWorkAnswers) {
    LibraryCommandsRig r(false);
    const fs::path wav = r.rig.dir.path() / "w.wav";
    auto p = test::run_process({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "sine=d=0.5", wav.string()});
    ASSERT_TRUE(p.ok()) << p.err;
    // Left without its closing brace, so that each call can append more arguments before ending
    // the object.
    const std::string at = R"({"filePath":")" + wav.string() + "\"";
    // Counts list elements as commas plus one. "[]" needs its own branch, because it has no commas
    // and would otherwise count as 1.
    auto count = [](const std::string &list) {
        return list == "[]" ? 0 : std::count(list.begin(), list.end(), ',') + 1;
    };
    // Without numBuckets the command uses 800. Zero is raised to 1 bucket, unlike -1, which the
    // argument table expects to be refused.
    EXPECT_EQ(count(r.call("generate_waveform", at + "}")), 800);
    EXPECT_EQ(count(r.call("generate_waveform", at + R"(,"numBuckets":200})")), 200);
    EXPECT_EQ(count(r.call("generate_waveform", at + R"(,"numBuckets":0})")), 1);

    const std::string path = R"({"path":")" + wav.string() + "\"";
    EXPECT_EQ(r.call("get_cover_art", path + "}"), "null");
    // A readable file without tags answers an object with null fields, whereas a path with no file
    // answers plain null.
    EXPECT_TRUE(r.call("get_file_metadata", path + "}").starts_with(R"({"title":null,)"));
    EXPECT_EQ(r.call("get_file_metadata", R"({"path":"/no/such.WMA"})"), "null");
    // JPEG bytes sent as PNG come back typed by their bytes.
    const std::string jpeg_b64 = "/9j/4AAQ";
    EXPECT_EQ(r.call("tag_audio_file", path + R"(,"title":"T","year":2001,)" +
                                           R"("coverArtBase64":"data:image/png;base64,)" +
                                           jpeg_b64 + "\"}"),
              "null");
    EXPECT_EQ(r.call("get_cover_art", path + "}"), "\"data:image/jpeg;base64," + jpeg_b64 + "\"");
    // Compares the first 14 characters, the length of "!invalid args ", because a fractional year
    // is refused while the arguments are read.
    EXPECT_EQ(r.call("tag_audio_file", path + R"(,"year":2.5})").substr(0, 14), "!invalid args ");
}

} // namespace
} // namespace zorvi::app
