// Every command that writes zorvi.db or library.db, run while the database refuses writes: the
// answer is the database's error and nothing is kept, neither in memory nor in a row. The play
// queue is the exception: its change stays for playout, and the whole queue is stored at the
// next save that succeeds.
#include "app/commands/call_command.hpp"
#include "app/dispatch.hpp"
#include "audio/soundboard/pad_files.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "db/fixture.hpp"
#include "db/station_store.hpp"
#include "platform/log.hpp"
#include "records/json/reader.hpp"
#include "schedule/schedule.hpp"
#include "schedule/schedule_service.hpp"
#include "script/scripts.hpp"
#include "studio/content/library.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/content/smart_playlist_store.hpp"
#include "studio/engine_rig.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

namespace zorvi::app {
namespace {

enum class Fault {
    FileSize,  // no file may grow: what a full file system does to both databases
    QueryOnly, // zorvi.db refuses every write statement, as on a read-only file
    Missing,   // neither database opened
};

// No file of this process may grow while it lives. SIGXFSZ is ignored so that the write fails
// with an error instead of ending the test.
class NoFileGrowth {
public:
    NoFileGrowth() {
        getrlimit(RLIMIT_FSIZE, &old_);
        // Comes before the limit is lowered; with the default action in place, a write past the
        // limit would kill the process.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = old_;
        // Only the soft limit drops to 0. The hard limit stays as it was read, and that is what
        // lets an unprivileged process raise the soft one again in the destructor.
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoFileGrowth() {
        // Undone in reverse order: the limit goes back first, so no write can meet the low limit
        // with the old signal handler in place.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    // The limit and the handler belong to the whole process. A copy would put them back when it
    // died, while the other object still counted on them.
    NoFileGrowth(const NoFileGrowth &) = delete;
    NoFileGrowth &operator=(const NoFileGrowth &) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// path goes into the JSON without escaping, so it must hold no quotes or backslashes. The same
// goes for the arguments of block_json and pad_json.
std::string write_failures_entry_json(const std::string &path) {
    return R"({"path":")" + path + R"(","title":"T","durationSecs":2.0,"softScore":0})";
}

// Blocks made here differ only in id and label. Updating b1 with the label "changed" therefore
// alters just the label of the seeded block.
std::string block_json(const std::string &id, const std::string &label) {
    return R"({"block":{"id":")" + id + R"(","date":"2030-01-02","label":")" + label +
           R"(","blockType":"file","startMinute":60,"durationMinutes":30,"locked":false}})";
}

// The pad always goes to the default bank, the one that state() lists and that the
// delete_cart_bank request names.
std::string pad_json(const std::string &id, const std::string &title, const std::string &file) {
    return R"({"pad":{"id":")" + id + R"(","bankId":"default","title":")" + title +
           R"(","filePath":")" + file +
           R"(","durationSecs":0.01,"colorHex":"","category":"","keyboardShortcut":"",)"
           R"("fadeInMs":0,"fadeOutMs":0,"isLoop":false,"gain":1,"sortOrder":5}})";
}

// Used both to seed the log and as the append that must fail, so the failing request is one that
// was accepted while the database was healthy.
const std::string kPlayoutRow =
    R"({"id":"x1","timestampUtc":"2026-01-01T00:00:01.000Z","title":"t","artist":"","album":"",)"
    R"("durationSecs":1,"deck":"A","path":"/p","playedAtUnixSecs":1})";
const std::string kAutomationRow =
    R"({"ruleId":"r","triggerType":"t","actionType":"a","result":"x","success":true})";

// A studio with one of everything stored: playlist P with two tracks (the standby source),
// smart playlist S, schedule block b1, programme p1, automation script X, mic slot mic1,
// broadcast profile F, cart pad pad1 in the default bank, a playout and an automation row, and
// the library track 1 at /m/a.flac.
struct Studio {
    test::EngineRig rig;
    CommandContext ctx;
    std::filesystem::path zorvi = rig.dir.path() / "zorvi";
    std::filesystem::path pad_file = rig.dir.path() / "pads" / "pad.wav";
    std::optional<db::StationDb> db;
    // Maps a placeholder such as {P} to the id its create command answered. It is filled during
    // seed() and stays empty when there is no database.
    std::map<std::string, std::string> ids;

    explicit Studio(bool with_db) {
        ctx.engine = rig.engine;
        ctx.post_blocking = [](std::function<void()> work) { work(); };
        studio::AudioEngine &e = *rig.engine;
        e.schedule = std::make_shared<schedule::Schedule>();
        e.scripts = std::make_shared<script::Scripts>();
        std::filesystem::create_directories(zorvi);
        // Written ahead of the early return, because the pad requests name this file under every
        // fault, the one without a database included.
        test::write_pad_wav(pad_file, 480);
        if (!with_db)
            return;
        db = rig.attach_station_db();
        if (!db)
            return;
        e.schedule->load_from_db(*db);
        e.scripts->attach(*db);
        e.smart_playlists->attach(studio::SmartPlaylistStore::load_from_db(*db));
        e.soundboard->restore_from_db(*db, rig.dir.path() / "sounds");
        // Reached only with a station database, so Studio(false) leaves the library unopened as
        // well.
        e.library->open(zorvi.string());
        seed();
    }

    std::string call(const std::string &name, const std::string &args) {
        std::string json = args;
        // Replaces every occurrence of each placeholder: with {P} mapped to 7, {"id":"{P}"}
        // becomes {"id":"7"}. The search restarts from the beginning after each replacement, so an
        // id must not contain its own placeholder or the loop would not end. Without a database
        // nothing is mapped and the placeholders are sent as they are.
        for (const auto &[key, id] : ids)
            for (auto at = json.find(key); at != std::string::npos; at = json.find(key))
                json.replace(at, key.size(), id);
        return test::call_command(ctx, name, json);
    }
    std::string seeded(const std::string &name, const std::string &args) {
        std::string out = call(name, args);
        // An EXPECT, so a seeding step that fails is reported with its answer and the remaining
        // steps still run.
        EXPECT_FALSE(out.starts_with("!")) << name << ": " << out;
        return out;
    }
    // Takes the id from the shapes an answer can have: the JSON text "7" and an object with
    // "id":"7" both give 7. An answer that does not parse, or has no id, is returned whole.
    static std::string id_of(const std::string &body) {
        auto v = records::json::parse_json_value(body);
        if (!v)
            return body;
        if (v->is_string())
            return v->as_string();
        const auto *id = v->find("id");
        return id ? id->as_string() : body;
    }

    // The order counts. An id has to be in ids before a later step uses its placeholder, so P is
    // created before its tracks are added and before it becomes the standby source.
    void seed() {
        ids["{P}"] =
            id_of(seeded("create_playlist", R"({"name":"P","description":"","scope":"local"})"));
        seeded("add_tracks_to_playlist", R"({"id":"{P}","entries":[)" +
                                             write_failures_entry_json("/m/a.wav") + "," +
                                             write_failures_entry_json("/m/b.wav") + "]}");
        seeded("set_standby_source", R"({"id":"{P}","kind":"playlist"})");
        ids["{S}"] = id_of(seeded("create_smart_playlist", R"({"name":"S","description":""})"));
        seeded("add_schedule_block", block_json("b1", "one"));
        seeded("save_program", R"({"program":{"id":"p1","title":"T","slug":"s"}})");
        ids["{X}"] = id_of(
            seeded("create_automation_script", R"({"name":"X","description":"","source":"x"})"));
        seeded("save_mic_slot", R"({"slot":{"slotKey":"mic1","label":"Host",)"
                                R"("slotType":"microphone","gain":0.8,"sortOrder":1}})");
        ids["{F}"] = id_of(seeded("save_broadcast_profile", R"({"name":"F"})"));
        seeded("create_cart_pad", pad_json("pad1", "one", pad_file.string()));
        seeded("append_playout_log", kPlayoutRow);
        seeded("append_automation_log", kAutomationRow);
        // The track goes in by plain SQL, past the commands, as the first row of a fresh library.
        // The update requests in writes() address it as id 1 and the others by its path /m/a.flac.
        db::testing::Peek library(zorvi / "library.db");
        EXPECT_EQ(library.exec("INSERT INTO tracks (path, title, genres_json, duration_secs) "
                               "VALUES ('/m/a.flac', 'Alpha', '[]', 1)"),
                  "");
    }

    // What the page can read back, and every row of both files.
    std::string state() {
        // Joins two views of the same data. The command answers show a change kept only in memory,
        // the rows show one kept only on disk, and comparing the whole text before and after a
        // write catches either.
        std::string out;
        for (const auto &[name, args] : std::vector<std::pair<std::string, std::string>>{
                 {"list_playlists", "{}"},
                 {"get_playlist", R"({"id":"{P}"})"},
                 {"get_standby_source", "{}"},
                 {"list_smart_playlists", "{}"},
                 {"list_schedule_blocks", "{}"},
                 {"list_programs", "{}"},
                 {"list_automation_scripts", "{}"},
                 {"load_script", "{}"},
                 {"get_soundboard_banks", "{}"},
                 {"get_soundboard_bank_pads", R"({"bankId":"default"})"},
                 {"list_mic_slots", "{}"},
                 {"list_broadcast_profiles", "{}"},
                 {"get_playout_log", "{}"},
                 {"get_automation_log", "{}"},
                 {"get_settings", "{}"},
                 {"get_library_tracks", R"({"filter":{}})"},
             })
            out += name + " " + call(name, args) + "\n";
        for (const char *file : {"zorvi.db", "library.db"}) {
            // With no databases opened there may be no file to look into. The state is then just
            // the command answers, which can still be compared.
            if (!std::filesystem::exists(zorvi / file))
                continue;
            db::testing::Peek peek(zorvi / file);
            // Table names come from the database itself, so a table added to the schema later is
            // compared without any change here.
            for (const auto &table :
                 peek.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"))
                for (const auto &row : peek.rows("SELECT * FROM \"" + table + "\""))
                    out += std::string(file) + " " + table + " " + row + "\n";
        }
        return out;
    }
};

struct Write {
    const char *name;
    std::string args;
    // Such a request is left out under QueryOnly, which affects zorvi.db alone.
    bool library = false;  // writes library.db
    bool own_text = false; // answers a fixed text of its own rather than the database's
};

// Each request would succeed on the seeded studio, so the fault is what makes it fail. The order
// does not matter as long as nothing is kept: delete_playlist comes second, yet P must still be
// there for the playlist edits after it. An update or delete added here needs a target that seed()
// creates.
std::vector<Write> writes(const std::string &pad_file) {
    return {
        {"create_playlist", R"({"name":"N","description":"","scope":"local"})"},
        {"delete_playlist", R"({"id":"{P}"})"},
        {"update_playlist_meta", R"({"id":"{P}","name":"a","description":"b"})"},
        {"set_playlist_mode", R"({"id":"{P}","mode":"shuffle"})"},
        {"set_playlist_loop_mode", R"({"id":"{P}","mode":"playlist"})"},
        {"set_playlist_scope", R"({"id":"{P}","scope":"server"})"},
        {"add_tracks_to_playlist",
         R"({"id":"{P}","entries":[)" + write_failures_entry_json("/m/c.wav") + "]}"},
        {"remove_track_from_playlist", R"({"id":"{P}","index":0})"},
        {"reorder_playlist_tracks", R"({"id":"{P}","from":0,"to":1})"},
        {"set_entry_crossfade",
         R"({"playlistId":"{P}","index":0,"config":{"overlapMs":500,"curve":1}})"},
        {"set_standby_source", R"({"id":"{S}","kind":"smart"})"},
        {"clear_standby_source", "{}"},
        {"create_smart_playlist", R"({"name":"N","description":""})"},
        {"update_smart_playlist",
         R"({"id":"{S}","payload":{"name":"S2","description":"","ruleMode":"rules",)"
         R"("ruleGroups":[],"scriptId":null,"behaviour":{"trackRepeatMins":null,)"
         R"("artistRepeatMins":null,"preferHarmonic":false},"fallbackId":null}})"},
        {"delete_smart_playlist", R"({"id":"{S}"})"},
        {"add_schedule_block", block_json("b2", "two")},
        {"update_schedule_block", block_json("b1", "changed")},
        {"delete_schedule_block", R"({"id":"b1"})"},
        {"save_program", R"({"program":{"id":"p2","title":"T","slug":"s"}})"},
        {"delete_program", R"({"id":"p1"})"},
        {"create_automation_script", R"({"name":"N","description":"","source":"y"})"},
        {"update_automation_script", R"({"id":"{X}","patch":{"source":"y"}})"},
        {"delete_automation_script", R"({"id":"{X}"})"},
        {"save_script", R"({"json":"[]"})"},
        {"append_playout_log", kPlayoutRow},
        {"append_automation_log", kAutomationRow},
        {"clear_playout_log", R"({"stationId":"local"})"},
        {"clear_automation_log", "{}"},
        {"save_settings", R"({"s":{}})"},
        {"set_compliance_logger", R"({"enabled":true})"},
        {"save_mic_slot", R"({"slot":{"slotKey":"mic2","label":"Guest","slotType":"microphone",)"
                          R"("gain":0.8,"sortOrder":2}})"},
        {"delete_mic_slot", R"({"slotKey":"mic1"})"},
        {"save_broadcast_profile", R"({"name":"G"})"},
        {"delete_broadcast_profile", R"({"id":"{F}"})"},
        {"create_cart_bank", R"({"name":"T"})"},
        {"delete_cart_bank", R"({"bankId":"default"})"},
        {"delete_cart_pad", R"({"padId":"pad1"})"},
        {"create_cart_pad", pad_json("new-pad", "two", pad_file)},
        {"update_cart_pad", pad_json("pad1", "changed", pad_file)},
        {"update_library_track", R"({"id":1,"update":{"energy":2}})", true},
        {"bulk_update_library_tracks", R"({"ids":[1],"update":{"energy":2}})", true},
        {"delete_track_from_library", R"({"path":"/m/a.flac"})", true},
        {"set_library_track_waveform", R"({"path":"/m/a.flac","peaks":[0.5,1,0]})", true},
        {"relocate_library_track", R"({"oldPath":"/m/a.flac","newPath":"/m/z.flac"})", true},
    };
}

// One run of the whole list of writes: the test's name suffix, the fault to impose and the text
// expected in the answers.
struct FaultCase {
    const char *name;
    Fault fault;
    const char *error; // what the database answers; empty: each service's own "not ready"
};

class WriteFailures : public ::testing::TestWithParam<FaultCase> {};

// Seeds a healthy studio, imposes the fault, then sends each write and compares the state on both
// sides of it. At the end the fault is lifted to show that the failures did not leave the
// databases stuck.
TEST_P(WriteFailures, EveryWriteAnswersTheErrorAndKeepsNothing) {
    const FaultCase &c = GetParam();
    Studio studio(c.fault != Fault::Missing);
    ASSERT_EQ(studio.rig.error, "");
    studio::AudioEngine &e = *studio.rig.engine;
    // Optional so that the limit can start after seeding and end before the last writes. Declared
    // after studio, it is also destroyed first on an early exit, so the studio closes with the
    // normal limit back.
    std::optional<NoFileGrowth> no_growth;
    if (c.fault == Fault::FileSize) {
        // Emptied logs, so every write needs the files to grow.
        ASSERT_TRUE(e.station_store->checkpoint());
        // Both checkpoints have to come before the limit, since they write to the database files
        // themselves.
        ASSERT_TRUE(e.library->checkpoint());
        no_growth.emplace();
    } else if (c.fault == Fault::QueryOnly) {
        studio.db->with_connection(
            [](db::Connection &conn) { ASSERT_TRUE(conn.exec_batch("PRAGMA query_only = 1;")); });
    }
    for (const Write &w : writes(studio.pad_file.string())) {
        // library.db is still writable under this fault, so these requests would succeed and
        // change the state.
        if (w.library && c.fault == Fault::QueryOnly)
            continue;
        // Taken anew for each write. If one write keeps a change, that write alone is reported and
        // the ones after it are measured against the changed state.
        const std::string before = studio.state();
        const std::string answer = studio.call(w.name, w.args);
        EXPECT_TRUE(answer.starts_with("!")) << w.name << " answered " << answer;
        // An empty error is found at position 0 of any text, so for such a case the leading "!"
        // above is the real check.
        if (!w.own_text) {
            EXPECT_NE(answer.find(c.error), std::string::npos) << w.name << " answered " << answer;
        }
        // The programme writes name what failed ahead of the database's reason.
        const std::map<std::string, std::string> lead = {
            {"save_program", "!Failed to execute database upsert for program: "},
            {"delete_program", "!Failed to execute database delete for program: "}};
        // Not asked for when the database is missing, because there the service answers with a
        // text of its own.
        if (auto it = lead.find(w.name); it != lead.end() && c.fault != Fault::Missing) {
            EXPECT_TRUE(answer.starts_with(it->second)) << answer;
        }
        EXPECT_EQ(studio.state(), before) << w.name << " kept a change";
    }
    // A database that was never opened has no fault to lift, so this case ends here.
    if (c.fault == Fault::Missing)
        return;
    // The fault lifted, the same database takes writes again.
    no_growth.reset();
    if (c.fault == Fault::QueryOnly)
        studio.db->with_connection(
            [](db::Connection &conn) { ASSERT_TRUE(conn.exec_batch("PRAGMA query_only = 0;")); });
    // One write for each file: the cart bank goes to zorvi.db and the track update to library.db.
    // The update is the same request that failed in the loop under FileSize.
    EXPECT_FALSE(studio.call("create_cart_bank", R"({"name":"After"})").starts_with("!"));
    EXPECT_EQ(studio.call("update_library_track", R"({"id":1,"update":{"energy":2}})"), "true");
}

// The error texts are SQLite's own messages for a failed disk operation and for a read-only
// database. The names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Faults, WriteFailures,
                         ::testing::Values(FaultCase{"NoFileMayGrow", Fault::FileSize,
                                                     "disk I/O error"},
                                           FaultCase{"ReadOnly", Fault::QueryOnly,
                                                     "attempt to write a readonly database"},
                                           FaultCase{"NoDatabase", Fault::Missing, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

// The queue keeps every edit while its saves fail, says so once, and the first save that works
// stores the whole queue as it then stands.
TEST(QueueWriteFailures, EditsStayAndTheNextGoodSaveStoresTheWholeQueue) {
    Studio studio(true);
    ASSERT_TRUE(studio.db);
    // Starts capturing before the fault is set, so the first failed save cannot be missed.
    log::CaptureSink logs;
    studio.db->with_connection(
        [](db::Connection &conn) { ASSERT_TRUE(conn.exec_batch("PRAGMA query_only = 1;")); });
    for (const char *path : {"/m/1.wav", "/m/2.wav", "/m/3.wav"})
        EXPECT_EQ(studio.call("queue_push", R"({"entry":)" + write_failures_entry_json(path) + "}"),
                  "null");
    EXPECT_EQ(studio.call("queue_push_urgent",
                          R"({"entry":)" + write_failures_entry_json("/m/u.wav") + "}"),
              "null");
    // The urgent entry stands ahead of the normal ones, so the queue is u, 1, 2, 3 at this point.
    // Moving index 1 to index 3 makes it u, 2, 3, 1.
    EXPECT_EQ(studio.call("queue_reorder", R"({"from":1,"to":3})"), "true");
    // Counts only error records with this opening, so other log lines cannot disturb the number.
    auto failures = [&] {
        size_t n = 0;
        for (const auto &r : logs.records())
            n += r.level == log::Level::Error && r.message.starts_with("[db] queue_save failed");
        return n;
    };
    // Five edits have gone by with the database refusing writes: three pushes, one urgent push and
    // one reorder. Together they leave a single error line.
    EXPECT_EQ(failures(), 1u);
    db::testing::Peek peek(studio.zorvi / "zorvi.db");
    // No row of the queue has reached the file, although every edit was answered as done.
    EXPECT_EQ(peek.one("SELECT COUNT(*) FROM broadcast_queue"), "0");

    studio.db->with_connection(
        [](db::Connection &conn) { ASSERT_TRUE(conn.exec_batch("PRAGMA query_only = 0;")); });
    // Removes u, the head of the queue, leaving 2, 3, 1. This is the first edit whose save can
    // succeed.
    EXPECT_EQ(studio.call("queue_remove", R"({"index":0})"), "true");
    // The removal touched none of these three entries, yet all of them are now stored, in the
    // reordered sequence. That holds only if the save writes the whole queue and not just the
    // latest edit.
    EXPECT_EQ(peek.rows("SELECT path, priority FROM broadcast_queue ORDER BY sort_order"),
              (std::vector<std::string>{"/m/2.wav|normal", "/m/3.wav|normal", "/m/1.wav|normal"}));
    // Still the one error from before; the recovery is reported as an Info line instead.
    EXPECT_EQ(failures(), 1u);
    EXPECT_TRUE(logs.contains(log::Level::Info, "[db] queue_save: the whole queue is stored again",
                              db::kLogTarget));
}

} // namespace
} // namespace zorvi::app
