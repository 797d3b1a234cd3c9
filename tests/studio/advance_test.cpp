/*
 * Calls advance_decks by hand on a test engine and checks what a finished deck plays next. A test
 * queues short tones made with sox, gives deck A a track marked as ended, and then runs one
 * advance step. The queue, its database table and the queue event are checked straight after that
 * step, while the new track is waited for with eventually, because it may be loaded after the step
 * has returned.
 */
#include "studio/advance.hpp"

#include "audio/engine/deck_transport.hpp"
#include "audio/engine/decks.hpp"
#include "db/station_db.hpp"
#include "platform/log.hpp"
#include "studio/app_handle.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/content/playlist_store.hpp"
#include "studio/engine_rig.hpp"
#include "support/process.hpp"
#include "support/recorded_events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace zorvi::studio {
using audio::load_track_audio;

namespace {

namespace fs = std::filesystem;

// Waits (bounded, only to catch a hang) until `done` holds.
template <class F> bool eventually(F done) {
    // hang bound: tries of 10 ms: a minute for a short decode or a deck's next step.
    for (int i = 0; i < 6000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The condition is evaluated once more after the loop, even when the loop ended because it
    // held, so it has to stay true once reached.
    return done();
}

struct AdvanceRig {
    test::EngineRig rig;
    // The rig keeps its own reference to the recorder it attaches to the engine, so the tests can
    // read the events afterwards.
    std::shared_ptr<test::RecordedEvents> events = std::make_shared<test::RecordedEvents>();
    std::optional<db::StationDb> db;

    AdvanceRig() {
        attach_app_handle(*rig.engine, events);
        db = rig.attach_station_db();
    }
    // The store is locked inside; the test only needs its address.
    PlaylistStore &store() {
        return *rig.engine->playlists->with_store([](PlaylistStore *s) { return s; });
    }
    std::string tone(const std::string &name, double secs, int hz) {
        fs::path p = rig.dir.path() / name;
        auto r = test::run_process({"sox", "-n", "-r", "48000", "-c", "2", p.string(), "synth",
                                    std::to_string(secs), "sine", std::to_string(hz)});
        EXPECT_TRUE(r.ok()) << r.err;
        return p.string();
    }
    void queue(const std::string &path) {
        records::PlaylistEntry e;
        e.path = path;
        e.title = fs::path(path).stem().string();
        // A fatal check in a helper leaves only the helper; the test itself is marked as failed
        // but goes on.
        ASSERT_TRUE(rig.engine->queue->append(e));
    }
    // Deck A holds a finished one-second track.
    void finished_deck_a(const std::string &path) {
        auto track = load_track_audio(path, rig.engine->sample_rate->load());
        ASSERT_TRUE(track) << track.error().message;
        rig.engine->decks->a()->install_track(std::move(*track));
        // The end is set by hand, so no test has to wait for a second of audio to play.
        rig.engine->decks->a()->ended.store(true);
    }
    std::string deck_a_path() { return rig.engine->decks->a()->track_meta().path; }
};

TEST(Advance, AFinishedDeckTakesTheQueueHeadAndTheTableForgetsIt) {
    AdvanceRig r;
    std::string t1 = r.tone("t1.wav", 1, 300), t2 = r.tone("t2.wav", 2, 500),
                t3 = r.tone("t3.wav", 2, 700);
    r.queue(t2);
    r.queue(t3);
    r.finished_deck_a(t1);
    advance_decks(*r.rig.engine);

    auto slots = r.rig.engine->queue->snapshot();
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].entry.path, t3);
    // The table must shrink together with the queue in memory; a row left behind for t2 would
    // bring a played track back when the queue is loaded again.
    auto rows = r.db->queue_load();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, t3);
    auto changed = r.events->of("queue-changed");
    ASSERT_EQ(changed.size(), 1u);
    // The event carries the queue as it is after the step: it names the track still waiting and no
    // longer the one taken.
    EXPECT_NE(changed[0].find("t3.wav"), std::string::npos);
    EXPECT_EQ(changed[0].find("t2.wav"), std::string::npos);

    ASSERT_TRUE(eventually([&] { return r.deck_a_path() == t2; }));
    // The path can change before the deck reports its new state, so the event gets a wait of its
    // own before playing is read.
    ASSERT_TRUE(eventually([&] { return !r.events->of("deck-state-changed").empty(); }));
    EXPECT_TRUE(r.rig.engine->decks->a()->playing.load());
    auto deck = r.events->of("deck-state-changed").back();
    EXPECT_NE(deck.find(R"("state":"playing")"), std::string::npos) << deck;
}

TEST(Advance, WithNothingToTakeTheDeckKeepsItsTrackAndStopsReportingEnded) {
    AdvanceRig r;
    std::string t1 = r.tone("t1.wav", 1, 300);
    r.finished_deck_a(t1);
    advance_decks(*r.rig.engine);
    // The flag is cleared even with an empty queue, or the same end would be handled again in each
    // later step.
    EXPECT_FALSE(r.rig.engine->decks->a()->ended.load());
    EXPECT_EQ(r.deck_a_path(), t1);
    EXPECT_TRUE(r.events->of("queue-changed").empty());
    EXPECT_EQ(r.rig.engine->decks->a()->payload("A").state, "paused");
}

// The render thread can finish a deck between the pump's report and its advance step; the deck
// must then wait a cycle so the page hears "ended" before anything replaces the track.
TEST(Advance, AnEndNotYetReportedWaitsForTheNextCycle) {
    AdvanceRig r;
    std::string t1 = r.tone("t1.wav", 1, 300), t2 = r.tone("t2.wav", 1, 500);
    r.queue(t2);
    r.finished_deck_a(t1);
    // The first flag belongs to deck A and tells whether its end has been reported. With false the
    // step leaves everything as it was: the end flag, the track and the queue entry.
    advance_decks(*r.rig.engine, {false, false});
    EXPECT_TRUE(r.rig.engine->decks->a()->ended.load());
    EXPECT_EQ(r.deck_a_path(), t1);
    EXPECT_EQ(r.rig.engine->queue->snapshot().size(), 1u);

    // The same end, now marked as reported, lets the step take t2.
    advance_decks(*r.rig.engine, {true, false});
    EXPECT_TRUE(r.rig.engine->queue->snapshot().empty());
    ASSERT_TRUE(eventually([&] { return r.deck_a_path() == t2; }));
}

TEST(Advance, AMissingQueueFileIsConsumedAndLogged) {
    AdvanceRig r;
    std::string t1 = r.tone("t1.wav", 1, 300);
    // This path was never written, so loading it must fail after the entry has been taken.
    r.queue((r.rig.dir.path() / "gone.wav").string());
    r.finished_deck_a(t1);
    // The sink is in place before the step, so a failure logged at any moment after it is caught.
    log::CaptureSink sink;
    advance_decks(*r.rig.engine);
    EXPECT_TRUE(r.rig.engine->queue->snapshot().empty());
    auto failed = [&] {
        for (const auto &rec : sink.records())
            if (rec.message.rfind("[playlist] Next track load failed: ", 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(eventually(failed));
    // A failed load leaves the old track on the deck, and the bad entry is gone from the queue, so
    // it cannot block the entries behind it.
    EXPECT_EQ(r.deck_a_path(), t1);
}

// No playlist store is what a station database that failed to open leaves: the queue still
// feeds the finished deck, so playout goes on.
TEST(Advance, WithoutAPlaylistStoreTheQueueStillFeedsTheDeck) {
    AdvanceRig r;
    std::string t1 = r.tone("t1.wav", 1, 300), t2 = r.tone("t2.wav", 2, 500);
    r.queue(t2);
    r.finished_deck_a(t1);
    // The store is detached only after the rig is fully set up, so the queue and its database stay
    // in place and just the playlists are gone.
    r.rig.engine->playlists->detach();
    advance_decks(*r.rig.engine);
    EXPECT_FALSE(r.rig.engine->decks->a()->ended.load());
    EXPECT_TRUE(r.rig.engine->queue->snapshot().empty());
    ASSERT_TRUE(eventually([&] { return r.deck_a_path() == t2; }));
    EXPECT_TRUE(eventually([&] { return r.rig.engine->decks->a()->playing.load(); }));
    // No playlist took part in this advance, so no playlist event may be sent.
    EXPECT_TRUE(r.events->of("playlist-state-changed").empty());
}

} // namespace
} // namespace zorvi::studio
