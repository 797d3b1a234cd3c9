// The deck a start announces, refused starts leaving the engine idle, and the encoder
// thread's panic report.
#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/engine/decks.hpp"
#include "audio/engine/mixer.hpp"
#include "platform/log.hpp"
#include "studio/audio_engine.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zorvi::audio {
namespace {

using studio::AudioEngine;

// Gives each test a fresh engine that runs with the virtual audio host setting and a capture path
// inside a temporary directory.
class BroadcastControl : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("ZORVI_AUDIO_HOST", "virtual");
        env_.set("ZORVI_VIRTUAL_CAPTURE", dir_.path().string());
        auto made = AudioEngine::create();
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to
        // dereference a null engine_.
        ASSERT_TRUE(made) << made.error().message;
        engine_ = *made;
    }
    void deck(DeckState &d, bool playing, std::string path, std::string title, std::string artist) {
        LoadedTrack t;
        t.path = std::move(path);
        t.title = std::move(title);
        t.artist = std::move(artist);
        d.install_track(std::move(t));
        // Stored after the install, so the flag the caller asked for holds whatever the install
        // did to it.
        d.playing.store(playing);
    }
    void crossfader(float x) {
        engine_->mixer->edit([x](GainSettings &g) { g.crossfader = x; });
    }

    test::TempDir dir_;
    test::EnvGuard env_;
    // Declared last and so destroyed first: the fixture lets go of the engine while the
    // environment settings and the temporary directory still exist.
    std::shared_ptr<AudioEngine> engine_;
};

TEST_F(BroadcastControl, DominantDeckAndItsTitle) {
    struct Case {
        std::string name;
        bool a, b;
        float fader;
        std::string want; // "" = nothing announced
    };
    // The fader decides only when both decks play. The last two rows put it fully on the silent
    // deck's side, and the playing deck is still the one announced.
    const Case cases[] = {
        {"none playing", false, false, 0.5f, ""},
        {"both, fader at 0.5 gives A", true, true, 0.5f, "Band/Song"},
        {"both, fader at 0.51 gives B", true, true, 0.51f, "/Artist - Song"},
        {"only B", false, true, 0.0f, "/Artist - Song"},
        {"only A", true, false, 1.0f, "Band/Song"},
    };
    for (const auto &c : cases) {
        deck(*engine_->decks->a(), c.a, "/m/a.mp3", "Song", "Band");
        // Deck B has no tags, so its title must come from the file name. The name stays whole:
        // "Artist - Song" is not split, which leaves the artist empty and gives "/Artist - Song".
        deck(*engine_->decks->b(), c.b, "/m/Artist - Song.mp3", "", "");
        crossfader(c.fader);
        auto got = engine_->broadcast->dominant_deck_meta();
        // An announcement contains the slash, so even one with two empty fields could not be
        // mistaken for the "" that stands for none.
        EXPECT_EQ(got ? got->artist + "/" + got->title : "", c.want) << c.name;
    }

    // With B silent, A is announced although the last case left the crossfader at 1.0.
    deck(*engine_->decks->b(), false, "", "", "");
    // Only the last extension is cut off, so "show.live.mp3" keeps its inner dot. A name that is
    // not valid UTF-8 and an empty path both fall back to the fixed title.
    const std::pair<std::string, std::string> names[] = {
        {"/m/\xff\xfe.mp3", "Unknown Title"},
        {"/m/show.live.mp3", "show.live"},
        {"", "Unknown Title"},
    };
    for (const auto &[path, want] : names) {
        deck(*engine_->decks->a(), true, path, "", "x");
        auto got = engine_->broadcast->dominant_deck_meta();
        ASSERT_TRUE(got) << path;
        EXPECT_EQ(got->title, want) << path;
    }
}

TEST_F(BroadcastControl, RefusedStartsLeaveTheEngineIdle) {
    records::BroadcastCfg cfg = default_broadcast_cfg();
    records::BroadcastOutputCfg out;
    out.id = "a";
    out.label = "Main";
    out.output_type = "icecast";
    out.enabled = true;
    // The output is enabled, so its port is checked, and 0 makes the whole start fail.
    out.port = 0;
    cfg.outputs = {out};
    engine_->broadcast->configure(cfg);
    auto refused = engine_->broadcast->start_with_stored_config();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Invalid port 0 for output 'Main'");
    EXPECT_FALSE(engine_->broadcast->on_air());
    EXPECT_FALSE(engine_->broadcast->tap()->has_sender());
    auto status = engine_->broadcast->status();
    EXPECT_FALSE(status.running);
    // The refused output is still counted and listed, as Stopped rather than Failed.
    EXPECT_EQ(status.output_count, 1u);
    ASSERT_EQ(status.outputs.size(), 1u);
    EXPECT_EQ(status.outputs[0].state, records::OutputState::Stopped);
    EXPECT_EQ(engine_->broadcast->config(), cfg);

    // Idle single-output start of an unknown id.
    auto missing = engine_->broadcast->start_output("b");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Output 'b' not found in broadcast configuration");
    // Stops while idle are no-ops.
    engine_->broadcast->stop_output("a");
    engine_->broadcast->stop();
    EXPECT_FALSE(engine_->broadcast->on_air());
}

// An exception out of the encoder loop is the broadcast's own panic, not the generic thread one.
TEST(BroadcastWorker, AnEscapedExceptionIsLoggedAsTheBroadcastWorkerPanic) {
    struct Case {
        std::function<void()> body;
        std::string want;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("encoder state lost"); },
         "[broadcast] worker thread panicked: encoder state lost"},
        {[] { throw 7; }, "[broadcast] worker thread panicked: unknown exception"},
    };
    for (const auto &c : cases) {
        // A new sink for each case, so the count below covers one run only.
        log::CaptureSink logs;
        run_broadcast_worker(c.body);
        EXPECT_TRUE(logs.contains(log::Level::Error, c.want, "app_lib::audio::engine")) << c.want;
        // Exactly one record shows that the exception is not reported a second time further up.
        EXPECT_EQ(logs.records().size(), 1u);
    }
    log::CaptureSink logs;
    run_broadcast_worker([] {});
    EXPECT_TRUE(logs.records().empty());
}

} // namespace
} // namespace zorvi::audio
