// Decks as the page drives them: transport on installed tracks, titles of loaded files,
// loading through the engine with its events.
#include "audio/engine/deck_transport.hpp"

#include "audio/decoder/track_decoding.hpp"
#include "audio/engine/decks.hpp"
#include "records/json/reader.hpp"
#include "studio/app_handle.hpp"
#include "studio/engine_rig.hpp"
#include "support/audio_fixtures.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>

namespace zorvi::audio {
namespace {

// A deck holding `frames` frames of silence at 48000 Hz.
LoadedTrack silent_track(uint64_t frames, std::string title = "T") {
    LoadedTrack t;
    t.path = "/m/" + title + ".wav";
    // Comes after the path, which is built from the title: moving the title first would leave the
    // path without it.
    t.title = std::move(title);
    t.artist = "Ar";
    t.album = "Al";
    // Two floats per frame, left and right interleaved, so 1000 frames need 2000 samples.
    t.samples = std::make_shared<const std::vector<float>>(frames * 2, 0.0f);
    t.frames = frames;
    t.sample_rate = 48000;
    t.duration_secs = double(frames) / 48000.0;
    return t;
}

// The installed samples as the render callback reads them; nullptr while none are in.
const std::vector<float> *samples_now(DeckState &deck) {
    // The pointer leaves the callback that lent it, so it is good only until the deck's track is
    // replaced or unloaded. It stays null if the callback is not run.
    const std::vector<float> *seen = nullptr;
    deck.try_with_samples([&](const std::vector<float> &samples) noexcept { seen = &samples; });
    return seen;
}

TEST(DeckTransport, SeekClampsToTheTrackAndKeepsFlags) {
    // At 48000 Hz, 10 s is frame 480000 and 0.5 s is 24000. Anything past the end, infinity
    // included, stops at the last frame, 999999, not at the length of 1000000. Negative and
    // not-a-number input both give 0.
    struct Case {
        double seconds;
        uint64_t position;
    } cases[] = {{10.0, 480000},
                 {1e30, 999999},
                 {-5.0, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0},
                 {std::numeric_limits<double>::infinity(), 999999},
                 {0.5, 24000}};
    for (auto c : cases) {
        DeckState deck;
        deck.install_track(silent_track(1000000));
        // Set by hand, as nothing renders in this test to reach the end.
        deck.ended = true;
        deck.seek_seconds(c.seconds);
        EXPECT_EQ(deck.position.load(), c.position) << c.seconds;
        EXPECT_TRUE(deck.ended.load()) << "a seek leaves the ended flag";
        EXPECT_FALSE(deck.playing.load());
    }
    DeckState empty;
    empty.position = 7; // nothing installed: the position is not the seek's business
    empty.seek_seconds(1.0);
    EXPECT_EQ(empty.position.load(), 7u);
}

TEST(DeckTransport, StatesFollowTheOperations) {
    DeckState deck;
    // "stopped" means that no track is installed. A deck holding a track never reads so here, even
    // after stop().
    EXPECT_EQ(deck.payload("A").state, "stopped");
    deck.play();
    EXPECT_EQ(deck.payload("A").state, "stopped") << "play on an empty deck changes nothing";
    EXPECT_FALSE(deck.playing.load());

    deck.install_track(silent_track(96000));
    EXPECT_EQ(deck.payload("A").state, "paused");
    deck.play();
    EXPECT_EQ(deck.payload("A").state, "playing");
    // Stands for one second of rendering: 48000 frames at 48000 Hz give the current time of 1.0.
    deck.position = 48000;
    deck.pause();
    auto paused = deck.payload("A");
    EXPECT_EQ(paused.state, "paused");
    EXPECT_DOUBLE_EQ(paused.current_time, 1.0);
    deck.play();
    deck.stop();
    // The letter is passed in by the caller and echoed back; the same deck answered as "A" just
    // above.
    auto stopped = deck.payload("B");
    EXPECT_EQ(stopped.state, "paused") << "stop keeps the track";
    EXPECT_EQ(stopped.current_time, 0.0);
    EXPECT_EQ(stopped.deck, "B");

    // What the render callback does at the end, then play again: from the start.
    deck.playing = false;
    deck.ended = true;
    // The full length of the track, one past its last frame. Play from here has nothing left to
    // render, so it rewinds to 0.
    deck.position = 96000;
    EXPECT_EQ(deck.payload("A").state, "ended");
    deck.play();
    EXPECT_EQ(deck.position.load(), 0u);
    EXPECT_EQ(deck.payload("A").state, "playing");

    // Ended, seek, then play: from the seek position.
    deck.playing = false;
    deck.ended = true;
    // 1.5 s is frame 72000, inside the 96000 of the track. The state still reads "ended" after the
    // seek, but play keeps this position: the flag by itself does not cause a rewind.
    deck.seek_seconds(1.5);
    EXPECT_EQ(deck.payload("A").state, "ended");
    deck.play();
    EXPECT_EQ(deck.position.load(), 72000u);

    // The deck is playing at this point, so unload has to clear the playing flag as well as the
    // details and samples.
    deck.unload();
    auto gone = deck.payload("A");
    EXPECT_EQ(gone.state, "stopped");
    EXPECT_EQ(gone.title, "");
    EXPECT_EQ(gone.track_path, "");
    EXPECT_EQ(gone.duration, 0.0);
    EXPECT_EQ(gone.current_time, 0.0);
    EXPECT_FALSE(deck.playing.load());
    EXPECT_EQ(samples_now(deck), nullptr);
}

TEST(DeckTransport, InstallStopsAPlayingDeckAndLeavesThePendingTrack) {
    DeckState deck;
    deck.install_track(silent_track(1000, "old"));
    deck.play();
    // Position, flags and pending track are all given values that differ from a fresh deck's, so
    // that what install resets and what it leaves can be told apart.
    deck.position = 500;
    deck.ended = true;
    deck.pre_decode_pending = true;
    deck.set_pending(silent_track(10, "next"));
    deck.install_track(silent_track(2000, "new"));
    auto p = deck.payload("A");
    // Shows that the ended flag was cleared too, since a deck that is not playing but has it set
    // reads "ended".
    EXPECT_EQ(p.state, "paused");
    EXPECT_EQ(p.title, "new");
    EXPECT_EQ(p.artist, "Ar");
    EXPECT_EQ(p.album, "Al");
    EXPECT_EQ(p.track_path, "/m/new.wav");
    EXPECT_EQ(deck.length.load(), 2000u);
    EXPECT_EQ(deck.position.load(), 0u);
    // The pending track and its flag belong to the track after this one, so installing must not
    // discard them.
    EXPECT_TRUE(deck.pre_decode_pending.load());
    ASSERT_TRUE(deck.has_pending());
    // 2000 frames of two samples: the new track's audio, not the 2000 samples of the old one.
    ASSERT_EQ(samples_now(deck)->size(), 4000u);
    auto pending = deck.take_pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->title, "next");
}

TEST(DeckTransport, TitleOfALoadedFile) {
    // A tag is used exactly as it stands, spaces included, unless it is blank. Otherwise the file
    // name serves without its last extension, so "archive.tar.gz" gives "archive.tar", and a
    // trailing slash falls back to the folder name. The root, ".." and names that are not valid
    // UTF-8 yield "Unknown", though a tag still wins over an undecodable name.
    struct Case {
        const char *path;
        std::optional<std::string> tag;
        const char *title;
    } cases[] = {
        {"/m/Intro.mp3", "   ", "Intro"},
        {"/m/Intro.mp3", " Spaced ", " Spaced "},
        {"/m/Intro.mp3", std::nullopt, "Intro"},
        {"/m/archive.tar.gz", std::nullopt, "archive.tar"},
        {"/m/noext", std::nullopt, "noext"},
        {"/m/album/", std::nullopt, "album"},
        {"/", std::nullopt, "Unknown"},
        {"/m/..", std::nullopt, "Unknown"},
        {"/m/\xff\xfe.mp3", std::nullopt, "Unknown"},
        {"/m/\xff\xfe.mp3", "Tagged", "Tagged"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(track_title_for(c.path, c.tag), c.title) << c.path;
}

TEST(DeckTransport, LoadedAudioIsStereoAtTheTargetRate) {
    // Mono at 44100 makes the load do both conversions, to stereo and to 48000. The missing title
    // and album tags exercise the fallbacks.
    auto file = test::make_audio_fixture({.container = test::Container::Wav,
                                          .seconds = 1.0,
                                          .sample_rate = 44100,
                                          .channels = 1,
                                          .tags = {{"artist", "Band"}}});
    ASSERT_TRUE(file) << file.error().message;
    auto track = load_track_audio(file->string(), 48000);
    ASSERT_TRUE(track) << track.error().message;
    EXPECT_EQ(track->sample_rate, 48000u);
    EXPECT_EQ(track->samples->size(), track->frames * 2);
    // Resampling may end a frame early or late; the extra hundredth leaves room for rounding. The
    // duration below has the same tolerance expressed in seconds.
    EXPECT_NEAR(double(track->frames), 48000.0, 1.01);
    EXPECT_NEAR(track->duration_secs, 1.0, 1.01 / 48000.0);
    EXPECT_EQ(track->title, file->stem().string());
    EXPECT_EQ(track->artist, "Band");
    EXPECT_EQ(track->album, "");
    EXPECT_EQ(track->path, file->string());
    // Mono is duplicated onto both sides.
    const auto &s = *track->samples;
    // Left and right of frame 1000, at indexes 2000 and 2001.
    EXPECT_EQ(s[2 * 1000], s[2 * 1000 + 1]);
}

TEST(DeckTransport, LoadErrorsAreTheDecodersText) {
    test::TempDir dir{"zorvi-deck"};
    const auto junk = dir.path() / "junk.mp3";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // decoder opens the file.
    std::ofstream(junk) << "not audio at all";
    for (auto path : {junk.string(), (dir.path() / "missing.flac").string()}) {
        auto decoded = decode_track_file(path);
        ASSERT_FALSE(decoded) << path;
        auto loaded = load_track_audio(path, 48000);
        ASSERT_FALSE(loaded) << path;
        // Compared with what the decoder itself says, so the test holds when its wording changes,
        // but fails if loading wraps or replaces the message.
        EXPECT_EQ(loaded.error().message, decoded.error().message);
    }
    // Checked before any file is opened, for every loader.
    for (auto [path, text] : {std::pair{"rel/x.wav", "File path must be absolute"},
                              std::pair{"/m/../x.wav", "Path traversal not allowed"}}) {
        auto loaded = load_track_audio(path, 48000);
        ASSERT_FALSE(loaded) << path;
        EXPECT_EQ(loaded.error().message, text);
    }
}

// Collects deck events, which loads emit from a loader thread, for the test thread to wait on.
// Events are never removed, so an index counts from the start of the test.
struct DeckTransportEvents : AppHandle {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<records::json::JsonValue> deck_events;
    Result<void> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        if (event == "deck-state-changed") {
            auto v = records::json::parse_json_value(payload);
            EXPECT_TRUE(v) << payload;
            // An unreadable payload fails the test and is not stored, so later events move up one
            // index.
            if (v)
                deck_events.push_back(std::move(*v));
        }
        cv.notify_all();
        return {};
    }
    // The `n`-th deck event (from 0), waiting for it with a hang guard.
    std::optional<records::json::JsonValue> nth(size_t n) {
        std::unique_lock lock(mutex);
        // hang bound: one short decode on a slow, busy machine.
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return deck_events.size() > n; }))
            return std::nullopt;
        // A copy, made under the lock: a reference could dangle once another event makes the
        // vector grow.
        return deck_events[n];
    }
};

// A missing or non-text field gives "<absent>", which keeps it distinct from a title that is
// present but empty.
std::string field(const records::json::JsonValue &v, std::string_view key) {
    const auto *m = v.find(key);
    return m && m->is_string() ? m->as_string() : "<absent>";
}

TEST(DeckTransport, EngineLoadAnnouncesAndAFailedLoadKeepsTheDeck) {
    test::EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    auto events = std::make_shared<DeckTransportEvents>();
    // Has to precede the first load, or its events would have nowhere to go and the indexes below
    // would not match.
    attach_app_handle(*rig.engine, events);
    auto file = test::make_audio_fixture(
        {.container = test::Container::Flac, .seconds = 0.5, .tags = {{"title", "Morning"}}});
    ASSERT_TRUE(file) << file.error().message;

    rig.engine->decks->load_track("a", file->string(), true); // lower-case: deck B
    // Each load emits two events, "loading" and then its outcome: 0 and 1 for the first load, 2
    // and 3 for the failing one, 4 and 5 for the last.
    auto loading = events->nth(0);
    ASSERT_TRUE(loading);
    EXPECT_EQ(field(*loading, "state"), "loading");
    EXPECT_EQ(field(*loading, "deck"), "B");
    EXPECT_EQ(field(*loading, "title"), "") << "the deck held nothing yet";
    // Waiting for the outcome comes before looking at the deck, because the load runs on another
    // thread and the deck may still be empty until then.
    auto loaded = events->nth(1);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(field(*loaded, "state"), "playing");
    EXPECT_EQ(field(*loaded, "title"), "Morning");
    EXPECT_TRUE(rig.engine->decks->b()->playing.load());
    EXPECT_EQ(rig.engine->decks->a()->length.load(), 0u);

    // Auto-play is off here, so a playing deck afterwards shows that the failed load applied
    // neither a track nor its play setting.
    rig.engine->decks->load_track("B", "/nowhere/missing.mp3", false);
    ASSERT_TRUE(events->nth(2));
    auto failed = events->nth(3);
    ASSERT_TRUE(failed);
    EXPECT_EQ(field(*failed, "state"), "error");
    EXPECT_EQ(field(*failed, "title"), "Morning")
        << "the event describes what the deck still holds";
    EXPECT_TRUE(rig.engine->decks->b()->playing.load()) << "the playing track goes on";

    rig.engine->decks->load_track("A", file->string(), false);
    auto paused = events->nth(5);
    ASSERT_TRUE(paused);
    EXPECT_EQ(field(*paused, "deck"), "A");
    EXPECT_EQ(field(*paused, "state"), "paused");
    EXPECT_FALSE(rig.engine->decks->a()->playing.load());
    // Together with the paused state this shows that a load without auto-play installs the track
    // and merely does not start it.
    EXPECT_GT(rig.engine->decks->a()->length.load(), 0u);
}

} // namespace
} // namespace zorvi::audio
