/*
 * Checks that a deck playing a playlist decodes the next entry shortly before the current one
 * ends, then switches to it without a wait. The test stands in for playback by writing the deck's
 * atomics, and calls the advance step itself. A step near the end starts a decode that finishes in
 * the background; a step after the end installs the result or falls back to an ordinary load. Each
 * transition therefore goes in order: set the position, step, wait until idle, end the track, step
 * again. Captured log lines show how many decodes ran.
 */
#include "studio/advance.hpp"

#include "audio/engine/deck_transport.hpp"
#include "audio/engine/decks.hpp"
#include "db/station_db.hpp"
#include "platform/log.hpp"
#include "studio/app_handle.hpp"
#include "studio/content/playlist_store.hpp"
#include "studio/engine_rig.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

namespace zorvi::audio {
using studio::PlaylistStore;
namespace {

namespace fs = std::filesystem;

struct PredecodeEvents : AppHandle {
    std::mutex mutex;
    std::vector<std::string> playlist_states;
    Result<void> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        if (event == "playlist-state-changed")
            playlist_states.push_back(std::move(payload));
        return {};
    }
    // Returns a copy, so the caller can look at the last state while further events arrive.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return playlist_states;
    }
};

// Deck A runs an in-memory playlist of three 6 s tones; the test moves the play position by
// hand and runs the pump's advance step as its cycles would.
struct PlaylistDeck {
    test::EngineRig rig;
    std::shared_ptr<PredecodeEvents> events = std::make_shared<PredecodeEvents>();
    std::vector<std::string> paths;
    // Built before the constructor body runs, so it also captures what setup logs.
    log::CaptureSink sink;

    // With second_missing the second file is never written, but its path still goes into the
    // playlist. Checks here are EXPECT because ASSERT returns from the function, which a
    // constructor does not allow.
    explicit PlaylistDeck(bool second_missing = false) {
        attach_app_handle(*rig.engine, events);
        fs::create_directories(rig.dir.path() / "zorvi");
        auto db = db::StationDb::open(rig.dir.path() / "zorvi");
        EXPECT_TRUE(db);
        rig.engine->playlists->attach(PlaylistStore::load_from_db(*db));
        const int tones[] = {300, 500, 700};
        std::vector<records::PlaylistEntry> entries;
        for (int i = 0; i < 3; ++i) {
            fs::path p = rig.dir.path() / ("p" + std::to_string(i + 1) + ".wav");
            if (!(second_missing && i == 1)) {
                auto r = test::run_process({"sox", "-n", "-r", "48000", "-c", "2", p.string(),
                                            "synth", "6", "sine", std::to_string(tones[i])});
                EXPECT_TRUE(r.ok()) << r.err;
            }
            paths.push_back(p.string());
            records::PlaylistEntry e;
            e.path = p.string();
            e.title = p.stem().string();
            entries.push_back(e);
        }
        auto made = store().create("Morning", "", records::PlaylistScope::Local);
        EXPECT_TRUE(made);
        EXPECT_EQ(store().add_tracks(made->id, entries), Result<bool>(true));
        // Assigning only picks the entry and returns its path; the audio is loaded and installed
        // separately below.
        auto first = store().assign_to_deck(PlaylistStore::kDeckA, made->id, 0);
        EXPECT_EQ(first, paths[0]);
        auto track = load_track_audio(paths[0], 48000);
        EXPECT_TRUE(track);
        deck().install_track(std::move(*track));
        deck().play();
    }
    // The store is locked inside; the test only needs its address.
    PlaylistStore &store() {
        return *rig.engine->playlists->with_store([](PlaylistStore *s) { return s; });
    }
    DeckState &deck() { return *rig.engine->decks->a(); }
    void remaining(double secs) {
        // Works in frames at 48000 a second: a 6 s tone has 288000, so 5.5 s left puts the
        // position at 24000. The subtraction is unsigned, so secs must not exceed the track's
        // length.
        deck().position.store(deck().length.load() - static_cast<std::uint64_t>(secs * 48000));
    }
    // The render callback's end of track: rewound, not playing, ended.
    void run_out() {
        deck().playing.store(false);
        deck().position.store(0);
        deck().ended.store(true);
    }
    void cycle() { advance_decks(*rig.engine); }
    // Also true before any decode was asked for and after one has failed, so on its own it does
    // not prove that a track is ready.
    bool idle() { return !deck().pre_decode_pending.load(); }
    std::size_t logged(const std::string &prefix) {
        // Counts only messages that begin with the prefix, so a longer prefix with a path narrows
        // the count to one entry.
        std::size_t n = 0;
        for (const auto &r : sink.records())
            n += r.message.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    std::string deck_path() { return deck().track_meta().path; }
};

// hang bound: a decode of a few seconds of WAV on a slow, busy machine.
constexpr auto kBound = std::chrono::seconds(60);

TEST(PreDecode, OnePreDecodePerTransitionInsideTheLastFiveSeconds) {
    PlaylistDeck p;
    for (int next : {1, 2}) {
        SCOPED_TRACE(next);
        // The log keeps growing over both transitions, so the second pass starts from 1 and
        // expects 2.
        const std::size_t before = p.logged("[playlist] Pre-decoded: ");
        p.remaining(5.5);
        p.cycle();
        EXPECT_TRUE(p.idle()) << "outside the window";
        // The two positions sit either side of the five-second limit: nothing may start at 5.5 s,
        // and one decode must at 4.9 s.
        p.remaining(4.9);
        p.cycle();
        ASSERT_TRUE(test::wait_until([&] { return p.idle(); }, kBound));
        for (int i = 0; i < 3; ++i) // a waiting track is not decoded again
            p.cycle();
        ASSERT_TRUE(test::wait_until([&] { return p.idle(); }, kBound));
        EXPECT_EQ(p.logged("[playlist] Pre-decoded: "), before + 1);
        EXPECT_EQ(p.logged("[playlist] Pre-decoded: " + p.paths[next]), 1u);

        p.run_out();
        // There is no wait after this step, so the checks below pass only if the decoded track was
        // already there to install.
        p.cycle();
        // Installed at once, already playing from the top.
        EXPECT_EQ(p.deck_path(), p.paths[next]);
        EXPECT_TRUE(p.deck().playing.load());
        EXPECT_EQ(p.deck().position.load(), 0u);
        auto states = p.events->seen();
        ASSERT_FALSE(states.empty());
        // The trailing comma keeps index 1 from matching a longer number such as 12.
        EXPECT_NE(states.back().find("\"currentIndex\":" + std::to_string(next) + ","),
                  std::string::npos)
            << states.back();
    }
    EXPECT_EQ(p.logged("[playlist] Pre-decode failed: "), 0u);
}

TEST(PreDecode, AMissingNextEntryIsRetriedThenItsLoadFails) {
    PlaylistDeck p(true);
    p.remaining(4.0);
    for (int i = 0; i < 3; ++i) {
        p.cycle();
        // Letting each failed decode finish before the next step is what makes three steps give
        // exactly three failures.
        ASSERT_TRUE(test::wait_until([&] { return p.idle(); }, kBound));
    }
    EXPECT_EQ(p.logged("[playlist] Pre-decode failed: "), 3u);
    EXPECT_EQ(p.logged("[playlist] Pre-decoded: "), 0u);

    p.run_out();
    p.cycle();
    // This load also finishes in the background, so its failure has to be waited for.
    ASSERT_TRUE(test::wait_until(
        [&] { return p.logged("[playlist] Next track load failed: ") == 1; }, kBound));
    // The deck keeps its finished track, paused at the top.
    EXPECT_EQ(p.deck_path(), p.paths[0]);
    EXPECT_EQ(p.deck().payload("A").state, "paused");
}

TEST(PreDecode, ZeroLeadTimeNeverPreDecodes) {
    PlaylistDeck p;
    p.store().gapless.set({0, 3000, 0});
    // All three positions lie inside the five-second window used above, down to 480 frames from
    // the end.
    for (double left : {4.0, 0.5, 0.01}) {
        p.remaining(left);
        p.cycle();
        EXPECT_TRUE(p.idle()) << left;
    }
    // The prefix is cut short on purpose: it matches both "Pre-decoded" and "Pre-decode failed".
    // This also catches a decode that finished before the idle check looked.
    EXPECT_EQ(p.logged("[playlist] Pre-decod"), 0u);
}

} // namespace
} // namespace zorvi::audio
