// Deck changes from command and loader threads while others read the deck.
#include "audio/engine/deck_transport.hpp"

#include "audio/engine/decks.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "records/json/reader.hpp"
#include "studio/app_handle.hpp"
#include "studio/engine_rig.hpp"
#include "support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvi::audio {
namespace {

LoadedTrack track_of(uint64_t frames, std::string title) {
    LoadedTrack t;
    t.path = "/m/" + title;
    t.title = std::move(title);
    t.frames = frames;
    t.samples = std::make_shared<const std::vector<float>>(frames * 2, 0.25f);
    t.sample_rate = 48000;
    t.duration_secs = double(frames) / 48000.0;
    return t;
}

TEST(DeckTransportConcurrency, ReadersSeeWholeTracksWhileInstallsAndUnloadsRun) {
    test::EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    auto deck = rig.engine->decks->a();
    std::atomic<bool> reading{false};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!reading) // the reads must overlap the writes
            std::this_thread::yield();
        for (int i = 0; i < 300; ++i) {
            deck->install_track(track_of(4800, i % 2 ? "odd" : "even"));
            deck->play();
            deck->seek_seconds(0.05);
            if (i % 3 == 0)
                deck->unload();
        }
        done = true;
    });
    bool consistent = true;
    int reads = 0;
    do {
        auto p = deck->payload("A");
        // Details come from one lock hold: a title always travels with its own path.
        if (!(p.title.empty() ? p.track_path.empty() : p.track_path == "/m/" + p.title))
            consistent = false;
        rig.advance(1); // the render callback copies from whatever is installed
        ++reads;
        reading = true;
    } while (!done);
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(consistent);
}

TEST(DeckTransportConcurrency, SeeksFromAnotherThreadAreNeverOverwrittenByRendering) {
    test::EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    auto deck = rig.engine->decks->a();
    const uint64_t length = 48000 * 20;
    deck->install_track(track_of(length, "long"));
    deck->play();
    rig.advance(1);
    const uint64_t period = deck->position.load(); // frames one render period moves
    ASSERT_GT(period, 0u);

    // Each round the seeker seeks once while periods are rendering; then two more periods run
    // and the position must be the seek plus whole periods begun after it.
    constexpr int kRounds = 10000;
    std::atomic<uint64_t> started{1};
    std::atomic<int> phase{0}; // 0: the seeker may seek, 1: it has
    uint64_t target = 0, started_before = 0, started_after = 0;
    std::thread seeker([&] {
        for (int i = 0; i < kRounds; ++i) {
            while (phase.load() != 0)
                std::this_thread::yield();
            const double secs = double((uint64_t(i) * 7919u + 13u) % (length / 2)) / 48000.0;
            started_before = started.load();
            deck->seek_seconds(secs);
            started_after = started.load();
            target = static_cast<uint64_t>(secs * 48000.0);
            phase.store(1);
        }
    });
    int bad = 0;
    for (int i = 0; i < kRounds; ++i) {
        // A seeker starved on a busy machine must not let the deck play on to the track's end:
        // past a few hundred periods (under half the track) the wait renders nothing more.
        for (int spins = 0; phase.load() != 1; ++spins) {
            if (spins >= 500) {
                std::this_thread::yield();
                continue;
            }
            started.fetch_add(1);
            rig.advance(1);
        }
        for (int k = 0; k < 2; ++k) {
            started.fetch_add(1);
            rig.advance(1);
        }
        const uint64_t at = deck->position.load();
        const uint64_t total = started.load();
        const bool whole = at >= target && (at - target) % period == 0;
        const uint64_t periods = whole ? (at - target) / period : 0;
        // Periods counted after the seek's end began after it; the one counted when the seek
        // began may have rendered before or after it; earlier ones had finished.
        const uint64_t least = total - started_after, most = total - started_before + 1;
        if (!whole || periods < least || periods > most) {
            if (++bad <= 3)
                ADD_FAILURE() << "round " << i << ": seek to " << target << ", at " << at
                              << " after " << least << ".." << most << " periods of " << period;
        }
        phase.store(0);
    }
    seeker.join();
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(deck->playing.load());
}

struct DeckTransportEvents : AppHandle {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<records::json::JsonValue> deck_events;
    Result<void> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        if (event == "deck-state-changed") {
            auto v = records::json::parse_json_value(payload);
            EXPECT_TRUE(v) << payload;
            if (v)
                deck_events.push_back(std::move(*v));
        }
        cv.notify_all();
        return {};
    }
    // Waits (with a hang guard) for the first event that is not "loading", then returns the
    // states and titles of all events so far.
    std::vector<std::string> until_outcome() {
        std::unique_lock lock(mutex);
        auto outcome = [&] {
            for (const auto &e : deck_events)
                if (field(e, "state") != "loading")
                    return true;
            return false;
        };
        // hang bound: one short decode on a slow, busy machine.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), outcome));
        std::vector<std::string> seen;
        for (const auto &e : deck_events)
            seen.push_back(field(e, "state") + ":" + field(e, "title"));
        return seen;
    }
    // Waits (with a hang guard) until `deck` has announced `state`; then its states so far.
    std::vector<std::string> until(std::string_view deck, std::string_view state) {
        std::unique_lock lock(mutex);
        auto states = [&] {
            std::vector<std::string> seen;
            for (const auto &e : deck_events)
                if (field(e, "deck") == deck)
                    seen.push_back(field(e, "state"));
            return seen;
        };
        // hang bound: one short decode on a slow, busy machine.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30),
                                [&] {
                                    auto seen = states();
                                    return std::find(seen.begin(), seen.end(), state) != seen.end();
                                }))
            << deck << " never " << state;
        return states();
    }
    static std::string field(const records::json::JsonValue &v, std::string_view key) {
        const auto *m = v.find(key);
        return m && m->is_string() ? m->as_string() : "<absent>";
    }
};

// Keeps the loader busy until opened, so the loads behind it are all asked for before any runs.
struct LoaderGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> holding{0}; // lanes held now
    void hold(TrackLoader &loader) {
        loader.post([this] {
            ++holding;
            std::unique_lock lock(mutex);
            // hang bound: the test opens the gate within milliseconds; this only frees the lane of
            // a test that failed first.
            cv.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
            --holding;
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

TEST(DeckTransportConcurrency, TheLastLoadOfADeckWinsAndOlderOnesAreDropped) {
    test::AudioFixture one;
    one.seconds = 0.2;
    one.tags = {{"title", "One"}};
    test::AudioFixture two = one;
    two.tags = {{"title", "Two"}};
    struct Load {
        std::string file; // "one", "two" or "missing"
        bool auto_play;
    };
    struct Case {
        const char *name;
        std::vector<Load> loads;
        std::string outcome; // the only event after the "loading" ones
        std::string title;   // the deck's track afterwards ("" = nothing installed)
        bool playing;
    };
    const Case cases[] = {
        {"later pause beats earlier auto-play",
         {{"one", true}, {"two", false}},
         "paused:Two",
         "Two",
         false},
        {"later auto-play beats earlier pause",
         {{"two", false}, {"one", true}},
         "playing:One",
         "One",
         true},
        {"a failing last load keeps older tracks off",
         {{"one", true}, {"two", true}, {"missing", false}},
         "error:",
         "",
         false},
        {"a burst settles on its last",
         {{"one", false}, {"two", false}, {"one", false}, {"two", true}},
         "playing:Two",
         "Two",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::EngineRig rig;
        ASSERT_TRUE(rig.engine) << rig.error;
        auto events = std::make_shared<DeckTransportEvents>();
        attach_app_handle(*rig.engine, events);
        auto a = test::make_audio_fixture(one);
        auto b = test::make_audio_fixture(two);
        ASSERT_TRUE(a && b);
        // Every load is asked for before the loader starts any, so none can finish early.
        LoaderGate gate;
        gate.hold(rig.engine->decks->loader(Decks::kB));
        for (const auto &l : c.loads) {
            const std::string path = l.file == "one"   ? a->string()
                                     : l.file == "two" ? b->string()
                                                       : std::string("/nowhere/missing.mp3");
            rig.engine->decks->load_track("B", path, l.auto_play);
        }
        gate.release();
        auto seen = events->until_outcome();
        // A deck's loads run in order on its lane, so once the last one has reported, every
        // older one has been dropped: nothing more can arrive.
        std::vector<std::string> expected(c.loads.size(), "loading:");
        expected.push_back(c.outcome);
        EXPECT_EQ(seen, expected);
        auto p = rig.engine->decks->b()->payload("B");
        EXPECT_EQ(p.title, c.title);
        EXPECT_EQ(rig.engine->decks->b()->playing.load(), c.playing);
        EXPECT_EQ(rig.engine->decks->a()->length.load(), 0u);
    }
}

TEST(DeckTransportConcurrency, ADeckLoadsWhileTheOtherDeckIsStillDecoding) {
    test::AudioFixture fixture;
    fixture.seconds = 0.2;
    auto file = test::make_audio_fixture(fixture);
    ASSERT_TRUE(file) << file.error().message;
    test::EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    auto events = std::make_shared<DeckTransportEvents>();
    attach_app_handle(*rig.engine, events);
    // Deck A's lane stands for a decode that takes as long as the test needs.
    LoaderGate gate;
    gate.hold(rig.engine->decks->loader(Decks::kA));
    rig.engine->decks->load_track("A", file->string(), true);
    rig.engine->decks->load_track("B", file->string(), true);
    EXPECT_EQ(events->until("B", "playing"), (std::vector<std::string>{"loading", "playing"}));
    EXPECT_TRUE(rig.engine->decks->b()->playing.load());
    EXPECT_EQ(events->until("A", "loading"), std::vector<std::string>{"loading"});
    EXPECT_EQ(rig.engine->decks->a()->length.load(), 0u);

    // A cart pad decodes on its caller, behind neither deck.
    gate.hold(rig.engine->decks->loader(Decks::kB));
    records::DbCartPad pad;
    pad.id = "jingle";
    pad.bank_id = "b";
    pad.title = "Jingle";
    pad.file_path = file->string();
    pad.gain = 1.0;
    EXPECT_TRUE(rig.engine->soundboard->load_pad_audio(pad));
    ASSERT_TRUE(test::wait_until([&] { return gate.holding.load() == 2; },
                                 std::chrono::seconds(30))); // hang bound: two idle lanes
    gate.release();
    EXPECT_EQ(events->until("A", "playing"), (std::vector<std::string>{"loading", "playing"}));
}

TEST(DeckTransportConcurrency, EachDeckKeepsItsOwnLastLoad) {
    test::AudioFixture one;
    one.seconds = 0.2;
    one.tags = {{"title", "One"}};
    test::AudioFixture two = one;
    two.tags = {{"title", "Two"}};
    auto a = test::make_audio_fixture(one);
    auto b = test::make_audio_fixture(two);
    ASSERT_TRUE(a && b);
    test::EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    auto events = std::make_shared<DeckTransportEvents>();
    attach_app_handle(*rig.engine, events);
    LoaderGate gate;
    gate.hold(rig.engine->decks->loader(Decks::kA));
    gate.hold(rig.engine->decks->loader(Decks::kB));
    // Interleaved, so a generation shared between the decks would drop one deck's last load.
    rig.engine->decks->load_track("A", a->string(), true);
    rig.engine->decks->load_track("B", b->string(), false);
    rig.engine->decks->load_track("A", b->string(), false);
    rig.engine->decks->load_track("B", a->string(), true);
    gate.release();
    EXPECT_EQ(events->until("A", "paused"),
              (std::vector<std::string>{"loading", "loading", "paused"}));
    EXPECT_EQ(events->until("B", "playing"),
              (std::vector<std::string>{"loading", "loading", "playing"}));
    // Both lanes have run everything: no older load lands afterwards.
    LoaderGate after;
    after.hold(rig.engine->decks->loader(Decks::kA));
    after.hold(rig.engine->decks->loader(Decks::kB));
    ASSERT_TRUE(test::wait_until([&] { return after.holding.load() == 2; },
                                 std::chrono::seconds(30))); // hang bound: two short decodes
    after.release();
    EXPECT_EQ(rig.engine->decks->a()->payload("A").title, "Two");
    EXPECT_FALSE(rig.engine->decks->a()->playing.load());
    EXPECT_EQ(rig.engine->decks->b()->payload("B").title, "One");
    EXPECT_TRUE(rig.engine->decks->b()->playing.load());
    EXPECT_EQ(events->until("A", "paused").size(), 3u);
    EXPECT_EQ(events->until("B", "playing").size(), 3u);
}

} // namespace
} // namespace zorvi::audio
