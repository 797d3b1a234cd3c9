/*
 * Runs restore_at_startup and flush_state_to_db against a real SQLite database in a temporary
 * folder, checking what reaches the engine and what is written back. Rows are seeded from outside
 * with the sqlite3 tool, so seeding has to come before the restore opens the same file. The tests
 * then compare the queue, mixer, broadcast profile or decks with the stored values and look for
 * log lines in a capture sink. Each table case builds its own rig, so no state leaks into the
 * next.
 */
#include "studio/restore.hpp"

#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/engine/decks.hpp"
#include "audio/engine/mixer.hpp"
#include "db/station_db.hpp"
#include "db/station_store.hpp"
#include "platform/log.hpp"
#include "records/json/writer.hpp"
#include "records/queue_rows.hpp"
#include "studio/content/library.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/engine_rig.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <mutex>

namespace zorvi::studio {
using audio::AppHandle;
using audio::DeckState;
using audio::default_broadcast_cfg;
using audio::GainSettings;

namespace {

namespace fs = std::filesystem;

struct RestoreNoEvents : AppHandle {
    Result<void> emit(std::string_view, std::string) override { return {}; }
};

// The members initialise in declaration order and each path is built from the one before, so rig
// has to stay first and the paths in this order.
struct RestoreRig {
    test::EngineRig rig;
    fs::path data = rig.dir.path() / "data";
    fs::path zorvi = data / "zorvi";
    fs::path db_file = zorvi / "zorvi.db";

    RestoreRig() { fs::create_directories(zorvi); }

    // One byte is enough for the queue test, where a restored row needs an existing file and not
    // playable audio. The temporary stream closes the file before the path is returned.
    fs::path touch(const std::string &name) {
        fs::path p = rig.dir.path() / name;
        std::ofstream(p) << "x";
        return p;
    }
    // Runs SQL on the stopped station's database.
    void sql(const std::string &text) {
        auto made = db::StationDb::open(zorvi); // creates the schema
        ASSERT_TRUE(made);
        auto r = test::run_process({"sqlite3", db_file.string(), text});
        ASSERT_TRUE(r.ok()) << r.err;
    }
    // sqlite3 separates columns with a bar and ends each row with a newline, so the expected texts
    // end in a newline too.
    std::string sql_out(const std::string &text) {
        return test::run_process({"sqlite3", db_file.string(), text}).out;
    }
    void restore() { restore_at_startup(*rig.engine, std::make_shared<RestoreNoEvents>(), data); }
    bool has_db() { return rig.engine->station_store->is_open(); }
    bool has_library() { return rig.engine->library->is_open(); }
};

records::PlaylistEntry restore_entry(const std::string &path, const std::string &title) {
    records::PlaylistEntry e;
    e.path = path;
    e.title = title;
    return e;
}

size_t count_exact(const log::CaptureSink &sink, const std::string &message) {
    size_t n = 0;
    for (const auto &r : sink.records())
        n += r.message == message ? 1 : 0;
    return n;
}

TEST(Restore, StoredQueueRowsComeBackCheckedAndInOrder) {
    RestoreRig r;
    fs::path t2 = r.touch("t2.wav"), t3 = r.touch("t3.wav");
    r.sql("INSERT INTO broadcast_queue (slot_id,path,title,duration_secs,priority,sort_order) "
          "VALUES ('id-2','" +
          t2.string() +
          "','t2',2,'Urgent',0),"
          "('','" +
          t3.string() +
          "','t3',2,'urgent',1),"
          "('id-x','/nope.wav','nope',1,'normal',2),"
          "('id-y','rel.wav','rel',1,'normal',3);");
    log::CaptureSink sink;
    r.restore();
    EXPECT_EQ(count_exact(sink, "[restore] Queue entry missing: /nope.wav"), 1u);
    EXPECT_EQ(count_exact(sink, "[restore] Queue entry missing: rel.wav"), 1u);
    EXPECT_EQ(count_exact(sink, "[restore] Loaded 2 queue entries from DB"), 1u);
    auto slots = r.rig.engine->queue->snapshot();
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].slot_id, "id-2");
    EXPECT_EQ(slots[0].priority, records::QueuePriority::Normal); // only exactly "urgent"
    EXPECT_EQ(slots[0].entry.path, t2.string());
    // The row stored with an empty id comes back with a generated one of 36 characters, the length
    // of a UUID in text form.
    EXPECT_EQ(slots[1].slot_id.size(), 36u);
    EXPECT_EQ(slots[1].priority, records::QueuePriority::Urgent);
}

// An empty table gives no summary line, while a table whose rows are all dropped still reports 0
// entries.
TEST(Restore, EmptyOrAllMissingQueueTables) {
    {
        RestoreRig r;
        // The query itself does nothing; calling sql() creates the database with its schema and no
        // rows.
        r.sql("SELECT 1;");
        log::CaptureSink sink;
        r.restore();
        EXPECT_TRUE(r.has_db());
        for (const auto &rec : sink.records())
            EXPECT_EQ(rec.message.find("queue entries"), std::string::npos) << rec.message;
    }
    {
        RestoreRig r;
        r.sql("INSERT INTO broadcast_queue (slot_id,path,title,duration_secs,priority,sort_order)"
              " VALUES ('a','/gone.wav','g',1,'normal',0);");
        log::CaptureSink sink;
        r.restore();
        EXPECT_EQ(count_exact(sink, "[restore] Loaded 0 queue entries from DB"), 1u);
        EXPECT_TRUE(r.rig.engine->queue->snapshot().empty());
    }
}

// One character after the JSON, or a null gain, leaves the mixer at its starting values: 1.0 for
// the gains and 0.5 for the crossfader. A missing key does not reject the record, it only counts
// as 0.0.
TEST(Restore, SessionIsAppliedAsStoredOrIgnoredWhole) {
    const std::string stored = R"({"deckA":{"trackPath":null,"positionSecs":0.0,"gain":1.5},)"
                               R"("deckB":{"trackPath":null,"positionSecs":0.0,"gain":0.25},)"
                               R"("crossfaderPos":0.8,"crossfaderCurve":2,"masterGain":0.5})";
    struct Case {
        std::string text;
        // Expected master gain, deck A gain, deck B gain and crossfader position.
        float master, a, b, x;
    };
    const Case cases[] = {
        {stored, 0.5f, 1.5f, 0.25f, 0.8f},
        {stored + "x", 1.0f, 1.0f, 1.0f, 0.5f},
        {R"({"masterGain":null})", 1.0f, 1.0f, 1.0f, 0.5f},
        {R"({"crossfaderPos":0.3})", 0.0f, 0.0f, 0.0f, 0.3f}, // absent keys read as 0.0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        RestoreRig r;
        r.sql("INSERT INTO settings (key,value) VALUES ('session_state','" + c.text + "');");
        r.restore();
        const GainSettings g = r.rig.engine->mixer->gains();
        EXPECT_EQ(g.master_gain, c.master);
        EXPECT_EQ(g.deck_a_gain, c.a);
        EXPECT_EQ(g.deck_b_gain, c.b);
        EXPECT_EQ(g.crossfader, c.x);
    }
}

// A failed open must leave the bytes on disk, the music library and the in-memory queue usable as
// before. Even a flush afterwards may not write to the path.
TEST(Restore, ADatabaseThatDoesNotOpenIsLeftUntouchedAndNothingIsRestored) {
    struct Case {
        const char *name;
        bool directory;
    };
    for (const Case c : {Case{"directory", true}, Case{"random bytes", false}}) {
        SCOPED_TRACE(c.name);
        RestoreRig r;
        std::string bytes(4096, '\0');
        // A fixed pattern gives the same bytes on every run. It starts 13, 151, so it cannot pass
        // for a SQLite file, whose header begins with readable text.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
        if (c.directory)
            fs::create_directories(r.db_file);
        else
            std::ofstream(r.db_file, std::ios::binary) << bytes;
        log::CaptureSink sink;
        r.restore();
        EXPECT_FALSE(r.has_db());
        // The music library has a file of its own and opens all the same.
        EXPECT_TRUE(r.has_library());
        bool logged = false;
        for (const auto &rec : sink.records())
            logged |= rec.message.rfind("[engine] Failed to open zorvi.db: ", 0) == 0;
        EXPECT_TRUE(logged);
        flush_state_to_db(*r.rig.engine);
        if (!c.directory) {
            EXPECT_EQ(test::read_file(r.db_file), bytes);
        }
        ASSERT_TRUE(r.rig.engine->queue->push(restore_entry("/a.wav", "a")));
        EXPECT_EQ(r.rig.engine->queue->snapshot().size(), 1u);
    }
}

// Without a restore the engine has no database, so the flush in the first block ends without its
// log line.
TEST(Flush, WritesQueueAndSessionOnlyWithADatabase) {
    {
        RestoreRig r;
        log::CaptureSink sink;
        flush_state_to_db(*r.rig.engine);
        EXPECT_EQ(count_exact(sink, "[flush] All state flushed to DB"), 0u);
    }
    RestoreRig r;
    r.sql("SELECT 1;");
    r.restore();
    ASSERT_TRUE(r.rig.engine->queue->append(restore_entry("/n.wav", "N")));
    // The urgent entry goes in after N but is placed ahead of it, so the flush numbers U as 0 and
    // N as 1.
    ASSERT_TRUE(r.rig.engine->queue->insert_urgent(restore_entry("/u.wav", "U")));
    // 0.25 belongs to the live write and 0.75 to the flush, so finding 0.25 in the stored row
    // would mean the older write landed last.
    r.rig.engine->mixer->edit([](GainSettings &g) { g.crossfader = 0.25f; });
    // A live write queued before the flush must not land after it.
    r.rig.engine->persist_session_state();
    r.rig.engine->mixer->edit([](GainSettings &g) { g.crossfader = 0.75f; });
    log::CaptureSink sink;
    flush_state_to_db(*r.rig.engine);
    EXPECT_EQ(count_exact(sink, "[flush] All state flushed to DB"), 1u);
    EXPECT_EQ(
        r.sql_out("select title,priority,sort_order from broadcast_queue order by sort_order"),
        "U|urgent|0\nN|normal|1\n");
    // No deck was loaded, so both track paths are null. The comparison is on text, so key order
    // and number format count too.
    EXPECT_EQ(r.sql_out("select value from settings where key='session_state'"),
              R"({"deckA":{"trackPath":null,"positionSecs":0.0,"gain":1.0},)"
              R"("deckB":{"trackPath":null,"positionSecs":0.0,"gain":1.0},)"
              R"("crossfaderPos":0.75,"crossfaderCurve":1,"masterGain":1.0})"
              "\n");
}

TEST(Restore, BroadcastProfileComesBackOnlyWhenItReads) {
    struct Case {
        const char *name;
        std::string text;
        bool loaded;
    };
    // The bitrate sets this apart from the default profile; with equal profiles the check below
    // could not tell a load from no load.
    records::BroadcastCfg changed = default_broadcast_cfg();
    changed.encoder.bitrate_kbps = 192;
    const Case cases[] = {
        {"valid", changed.to_json_text(), true},
        {"not a profile", R"({"encoder":5})", false},
        {"trailing text", changed.to_json_text() + "x", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RestoreRig r;
        r.sql("INSERT INTO settings (key,value) VALUES ('broadcast_config','" + c.text + "');");
        log::CaptureSink sink;
        r.restore();
        EXPECT_EQ(count_exact(sink, "[restore] Broadcast config loaded from DB"),
                  c.loaded ? 1u : 0u);
        EXPECT_EQ(r.rig.engine->broadcast->config() == changed, c.loaded);
        // The close writes the live profile back, whatever was stored.
        flush_state_to_db(*r.rig.engine);
        // In the two rejected cases this shows the unreadable row replaced by the profile in use.
        EXPECT_EQ(r.sql_out("select value from settings where key='broadcast_config'"),
                  r.rig.engine->broadcast->config().to_json_text() + "\n");
    }
}

// Keeps the deck payloads in order of arrival. A load may still be running after
// restore_at_startup returns, so events can arrive while the test reads, and the mutex guards the
// list on both sides.
struct Recorded : AppHandle {
    std::mutex mutex;
    std::vector<std::string> decks;
    Result<void> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        if (event == "deck-state-changed")
            decks.push_back(std::move(payload));
        return {};
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return decks;
    }
};

TEST(Restore, SessionDecksLoadPausedAtTheirStoredPosition) {
    struct Case {
        const char *name;
        double stored;
        // 2.04 s at 48000 frames a second is 97920. Three seconds are 144000 frames counted from
        // 0, so the last one is 143999.
        std::uint64_t frame; // where deck B ends up
        // The stored seconds with one decimal, as the log prints them: 75.0 even though the deck
        // stops much earlier.
        const char *logged;
    };
    // The file is 3 s at 48 kHz: a position past the end stops at the last frame.
    const Case cases[] = {
        {"inside", 2.04, 97920, "2.0"},
        {"zero", 0.0, 0, "0.0"},
        {"past the end", 75.04, 143999, "75.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RestoreRig r;
        fs::path tone = r.rig.dir.path() / "long.wav";
        auto made = test::run_process(
            {"sox", "-n", "-r", "48000", "-c", "2", tone.string(), "synth", "3", "sine", "440"});
        ASSERT_TRUE(made.ok()) << made.err;
        // The session text goes straight into an SQL string, so neither path may contain a quote.
        // gone.wav is never created, which makes deck A the missing-file case.
        r.sql(
            R"(INSERT INTO settings (key,value) VALUES ('session_state','{"deckA":{"trackPath":")" +
            (r.rig.dir.path() / "gone.wav").string() +
            R"(","positionSecs":1.0,"gain":1.0},"deckB":{"trackPath":")" + tone.string() +
            R"(","positionSecs":)" + fmt::format("{}", c.stored) +
            R"(,"gain":1.0},"crossfaderPos":0.5,"crossfaderCurve":1,"masterGain":1.0}');)");
        auto events = std::make_shared<Recorded>();
        log::CaptureSink sink;
        restore_at_startup(*r.rig.engine, events, r.data);
        EXPECT_EQ(
            count_exact(sink, fmt::format("[restore] Deck B: {} @ {}s", tone.string(), c.logged)),
            1u);
        auto installed = [&] {
            for (const auto &e : events->seen())
                if (e.find(R"("state":"paused")") != std::string::npos)
                    return true;
            return false;
        };
        // hang bound: one short decode on a slow, busy machine.
        ASSERT_TRUE(test::wait_until(installed, std::chrono::seconds(60)));
        DeckState &b = *r.rig.engine->decks->b();
        EXPECT_EQ(b.position.load(), c.frame);
        EXPECT_FALSE(b.playing.load());
        // The one event after the install already reports the position.
        auto seen = events->seen();
        // One loading event and one paused event, with nothing in between and nothing for deck A.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_NE(seen[0].find(R"("state":"loading")"), std::string::npos) << seen[0];
        // The comma after the number closes it, so 2.0 could not match the start of 2.04.
        EXPECT_NE(seen[1].find(
                      fmt::format(R"("current_time":{},)",
                                  records::json::f64_text(static_cast<double>(c.frame) / 48000.0))),
                  std::string::npos)
            << seen[1];
        // Deck A's file is gone: it stays empty and nothing about it is logged.
        EXPECT_EQ(r.rig.engine->decks->a()->length.load(), 0u);
        for (const auto &rec : sink.records())
            EXPECT_EQ(rec.message.rfind("[restore] Deck A", 0), std::string::npos) << rec.message;
    }
}

// The folder depends on a readable app_settings row and not on what it sets: an empty record is
// enough, while a negative minDiskFreeMb makes the record unreadable.
TEST(Restore, StoredAppSettingsReachTheRecorderAndMakeTheDefaultComplianceFolder) {
    struct Case {
        const char *name;
        const char *text; // null: no row
        bool folder;
    };
    const Case cases[] = {
        {"empty record", "{}", true},
        {"unreadable", "{\"minDiskFreeMb\":-1}", false},
        {"no row", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the rig, so the temporary home is in place when the engine is built and
        // is destroyed after it.
        test::TempHome home;
        RestoreRig r;
        if (c.text)
            r.sql(std::string("INSERT INTO settings (key,value) VALUES ('app_settings','") +
                  c.text + "');");
        else
            r.sql("SELECT 1;");
        r.restore();
        EXPECT_EQ(fs::is_directory(home.home() / "Music" / "Zorvi" / "Compliance"), c.folder);
    }
}

} // namespace
} // namespace zorvi::studio
