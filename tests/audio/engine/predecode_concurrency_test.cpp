// The end of a deck's track against a pre-decode still running on the deck's lane.
#include "studio/advance.hpp"

#include "audio/engine/deck_transport.hpp"
#include "audio/engine/decks.hpp"
#include "db/station_db.hpp"
#include "platform/log.hpp"
#include "records/json/reader.hpp"
#include "studio/app_handle.hpp"
#include "studio/content/playlist_store.hpp"
#include "studio/engine_rig.hpp"
#include "support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zorvi::audio {
using studio::PlaylistStore;
namespace {

namespace fs = std::filesystem;

// hang bound: a decode of a few seconds of WAV on a slow, busy machine.
constexpr auto kBound = std::chrono::seconds(30);

struct PredecodeEvents : AppHandle {
    std::mutex mutex;
    std::vector<std::string> deck_paths; // track_path of each deck A event, with its state
    std::string playlist_state;          // the latest "playlist-state-changed"
    Result<void> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        if (event == "playlist-state-changed")
            playlist_state = std::move(payload);
        if (event != "deck-state-changed")
            return {};
        auto v = records::json::parse_json_value(payload);
        EXPECT_TRUE(v) << payload;
        if (v && v->find("deck")->as_string() == "A")
            deck_paths.push_back(v->find("state")->as_string() + " " +
                                 v->find("track_path")->as_string());
        return {};
    }
    std::vector<std::string> deck_events() {
        std::lock_guard lock(mutex);
        return deck_paths;
    }
    std::string latest_playlist_state() {
        std::lock_guard lock(mutex);
        return playlist_state;
    }
};

// Holds a lane until released, as a decode that takes a while would.
struct LaneGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void hold(TrackLoader &lane) {
        lane.post([this] {
            std::unique_lock lock(mutex);
            cv.wait_for(lock, kBound, [&] { return open; });
        });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

// Waits until every job posted on the lane so far has run.
bool drain(TrackLoader &lane) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    lane.post([done] { done->store(true); });
    return test::wait_until([&] { return done->load(); }, kBound);
}

// Deck A runs an in-memory playlist of tones of the given lengths (0 = a file that is missing),
// the first installed and playing; the pump's advance step runs when the test says so.
struct PlaylistDeck {
    test::EngineRig rig;
    std::shared_ptr<PredecodeEvents> events = std::make_shared<PredecodeEvents>();
    std::vector<std::string> paths;
    log::CaptureSink sink;

    explicit PlaylistDeck(std::vector<double> seconds) {
        attach_app_handle(*rig.engine, events);
        fs::create_directories(rig.dir.path() / "zorvi");
        auto db = db::StationDb::open(rig.dir.path() / "zorvi");
        EXPECT_TRUE(db);
        rig.engine->playlists->attach(PlaylistStore::load_from_db(*db));
        std::vector<records::PlaylistEntry> entries;
        for (size_t i = 0; i < seconds.size(); ++i) {
            std::string path = (rig.dir.path() / ("missing" + std::to_string(i) + ".wav")).string();
            if (seconds[i] > 0) {
                test::AudioFixture f;
                f.seconds = seconds[i];
                f.sample_rate = 48000;
                f.frequency = 300.0 + 200.0 * double(i);
                auto made = test::make_audio_fixture(f);
                EXPECT_TRUE(made) << made.error().message;
                path = made ? made->string() : path;
            }
            paths.push_back(path);
            records::PlaylistEntry e;
            e.path = path;
            e.title = "entry " + std::to_string(i);
            entries.push_back(e);
        }
        auto made = store().create("Morning", "", records::PlaylistScope::Local);
        EXPECT_TRUE(made);
        EXPECT_TRUE(store().add_tracks(made->id, entries));
        EXPECT_EQ(store().assign_to_deck(PlaylistStore::kDeckA, made->id, 0), paths[0]);
        auto track = load_track_audio(paths[0], 48000);
        EXPECT_TRUE(track);
        deck().install_track(std::move(*track));
        deck().play();
    }
    PlaylistStore &store() {
        return *rig.engine->playlists->with_store([](PlaylistStore *s) { return s; });
    }
    DeckState &deck() { return *rig.engine->decks->a(); }
    TrackLoader &lane() { return rig.engine->decks->loader(Decks::kA); }
    void cycle() { advance_decks(*rig.engine); }
    // Renders through the virtual device until deck A's track has ended.
    bool play_to_end() {
        // hang bound: 100 s of audio, far beyond the longest entry here.
        for (int i = 0; i < 1000 && !deck().ended.load(); ++i)
            rig.advance(10);
        return deck().ended.load();
    }
    std::string deck_path() { return deck().track_meta().path; }
    std::size_t logged(const std::string &prefix) {
        std::size_t n = 0;
        for (const auto &r : sink.records())
            n += r.message.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    bool state_says(const std::string &part) {
        return events->latest_playlist_state().find(part) != std::string::npos;
    }
};

// A jingle shorter than the pre-decode lead, then a track whose decode outlasts the jingle, then
// a short one: each airs once and in order, and the long one is decoded once.
TEST(PreDecodeRace, AnEndDuringAPreDecodeWaitsForItAndTheNextEntryFollows) {
    PlaylistDeck p({0.2, 1.0, 2.0});
    LaneGate gate;
    gate.hold(p.lane());
    p.cycle(); // 0.2 s left: entry 1's pre-decode waits on the lane
    ASSERT_TRUE(p.deck().pre_decode_pending.load());
    ASSERT_TRUE(p.play_to_end());
    for (int i = 0; i < 3; ++i) // the end and the cycles after it decode nothing more
        p.cycle();
    EXPECT_TRUE(p.state_says("\"currentIndex\":1,")) << p.events->latest_playlist_state();
    EXPECT_TRUE(p.state_says("\"isPreDecoding\":true")) << p.events->latest_playlist_state();
    EXPECT_EQ(p.deck_path(), p.paths[0]);

    gate.release();
    ASSERT_TRUE(drain(p.lane()));
    EXPECT_EQ(p.deck_path(), p.paths[1]);
    EXPECT_TRUE(p.deck().playing.load());
    EXPECT_FALSE(p.deck().pre_decode_pending.load());
    EXPECT_FALSE(p.deck().has_pending());

    p.cycle(); // entry 1 is inside the lead too: entry 2 is pre-decoded
    ASSERT_TRUE(drain(p.lane()));
    ASSERT_TRUE(p.deck().has_pending());
    ASSERT_TRUE(p.play_to_end());
    p.cycle();
    EXPECT_EQ(p.deck_path(), p.paths[2]);
    EXPECT_TRUE(p.deck().playing.load());
    EXPECT_TRUE(p.state_says("\"currentIndex\":2,")) << p.events->latest_playlist_state();
    ASSERT_TRUE(drain(p.lane()));
    EXPECT_EQ(p.deck_path(), p.paths[2]) << "a stale copy replaced the next entry";

    EXPECT_EQ(p.logged("[playlist] Pre-decoded: " + p.paths[1]), 1u);
    EXPECT_EQ(p.logged("[playlist] Pre-decoded: " + p.paths[2]), 1u);
    EXPECT_EQ(p.logged("[playlist] Pre-decode failed"), 0u);
    EXPECT_EQ(p.logged("[playlist] Next track load failed"), 0u);
    // The awaited install is announced once; the ready one is reported by the next pump cycle.
    EXPECT_EQ(p.events->deck_events(), std::vector<std::string>{"playing " + p.paths[1]});
}

TEST(PreDecodeRace, WhatHappensWhileAnEndedDeckWaits) {
    struct Case {
        const char *name;
        std::vector<double> seconds;
        std::function<void(PlaylistDeck &)> meanwhile; // runs while the pre-decode is held
        std::size_t entry_on_deck;                     // afterwards; 99 = nothing installed
        bool playing;
        const char *failure; // the one failure line logged, or ""
    };
    const Case cases[] = {
        {"the awaited decode fails: the deck keeps its finished track",
         {0.2, 0, 2.0},
         [](PlaylistDeck &) {},
         0,
         false,
         "[playlist] Next track load failed: "},
        {"a load asked for meanwhile wins",
         {0.2, 1.0, 2.0},
         [](PlaylistDeck &p) { p.rig.engine->decks->load_track("A", p.paths[2], true); },
         2,
         true,
         ""},
        {"an unload meanwhile wins",
         {0.2, 1.0, 2.0},
         [](PlaylistDeck &p) { p.rig.engine->decks->unload("A"); },
         99,
         false,
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistDeck p(c.seconds);
        LaneGate gate;
        gate.hold(p.lane());
        p.cycle();
        ASSERT_TRUE(p.play_to_end());
        p.cycle();
        c.meanwhile(p);
        gate.release();
        ASSERT_TRUE(drain(p.lane()));
        if (c.entry_on_deck == 99)
            EXPECT_EQ(p.deck().length.load(), 0u);
        else
            EXPECT_EQ(p.deck_path(), p.paths[c.entry_on_deck]);
        EXPECT_EQ(p.deck().playing.load(), c.playing);
        EXPECT_FALSE(p.deck().has_pending()) << "nothing left to air again";
        for (const auto &e : p.events->deck_events())
            EXPECT_EQ(e.find(p.paths[1]), std::string::npos) << e;
        const std::string failure = c.failure;
        EXPECT_EQ(p.logged("[playlist] Next track load failed: "), failure.empty() ? 0u : 1u);
        EXPECT_EQ(p.logged("[playlist] Pre-decode failed: "), 0u);
        EXPECT_EQ(p.logged("[playlist] Pre-decoded: "), c.seconds[1] > 0 ? 1u : 0u);
    }
}

TEST(PreDecodeRace, OnlyTheNewestPreDecodeAskedForFillsTheSlot) {
    PlaylistDeck p({6.0, 1.0, 2.0});
    LaneGate gate;
    gate.hold(p.lane());
    p.rig.engine->decks->predecode(Decks::kA, p.paths[1], 48000);
    p.rig.engine->decks->predecode(Decks::kA, p.paths[2], 48000);
    gate.release();
    ASSERT_TRUE(drain(p.lane()));
    auto pending = p.deck().take_pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->path, p.paths[2]);
    EXPECT_EQ(p.logged("[playlist] Pre-decoded: "), 1u);
    EXPECT_FALSE(p.deck().pre_decode_pending.load());
}

} // namespace
} // namespace zorvi::audio
