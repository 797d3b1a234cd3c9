/*
 * Checks what the reporter sends to the page, by running its cycle by hand on the test's own
 * thread and reading back the recorded events. Each test changes the engine between cycles and
 * counts the events that follow, since most of the rules concern when something is sent again and
 * when it is not. That memory lives in a ReporterState kept from cycle to cycle, so the number and
 * place of the cycle calls are part of each test. Two helpers, for picking the deck on air and
 * naming a track, are also tested directly.
 */
#include "studio/reporter.hpp"

#include "audio/engine/decks.hpp"
#include "audio/engine/mixer.hpp"
#include "audio/engine/mixer_state.hpp"
#include "audio/engine/on_air.hpp"
#include "audio/input_slots/mic_channel.hpp"
#include "audio/pfl/pfl_state.hpp"
#include "library/metadata/cover_art.hpp"
#include "studio/app_handle.hpp"
#include "studio/engine_rig.hpp"
#include "support/audio_fixtures.hpp"
#include "support/recorded_events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace zorvi::studio {
using audio::DeckState;
using audio::GainSettings;
using audio::LoadedTrack;
using audio::meter_level_names;

namespace {

using audio::dominant_deck;
using audio::now_playing_title;

// The handle is attached before the first cycle, so the events of that cycle are recorded too. A
// new Pump starts with a fresh ReporterState, which is why the table tests build one for each
// case.
struct Pump {
    test::EngineRig rig;
    std::shared_ptr<test::RecordedEvents> events = std::make_shared<test::RecordedEvents>();
    ReporterState state;
    Pump() { attach_app_handle(*rig.engine, events); }
    void cycle(int n = 1) {
        for (int i = 0; i < n; ++i)
            reporter_cycle(*rig.engine, state);
    }
    // Names and levels share an index, so the others are read and written back unchanged. A name
    // that matches nothing changes nothing and raises no error; a misspelt one would let a case
    // expecting zero updates pass.
    void set_level(std::string_view name, float value) {
        const auto &names = meter_level_names();
        auto levels = rig.engine->mixer->meter_levels();
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                levels[i] = value;
        rig.engine->mixer->store_meter_levels(levels);
    }
    void quiet() { rig.engine->mixer->store_meter_levels({}); }
    // Installs ten seconds of silence, 480000 frames, under any path; the file need not exist. An
    // empty title leaves the reporter to derive one from the path.
    void playing(DeckState &deck, const std::string &path, const std::string &title) {
        LoadedTrack t;
        t.path = path;
        t.title = title;
        t.duration_secs = 10.0;
        t.sample_rate = 48000;
        t.samples = test::make_track(48000 * 10, [](size_t, float &l, float &r) { l = r = 0.0f; });
        // Samples are interleaved stereo, hence the half. It has to be worked out before the track
        // is moved into the deck.
        t.frames = t.samples->size() / 2;
        deck.install_track(std::move(t));
        deck.play();
    }
};

TEST(Reporter, EmptyDecksAreReportedOnceAsStopped) {
    Pump p;
    p.cycle(3);
    // Three cycles give two events, one for each deck with A first, so an unchanged stopped deck
    // is not repeated.
    auto decks = p.events->of("deck-state-changed");
    ASSERT_EQ(decks.size(), 2u);
    EXPECT_NE(decks[0].find(R"("deck":"A")"), std::string::npos) << decks[0];
    EXPECT_NE(decks[0].find(R"("state":"stopped")"), std::string::npos) << decks[0];
    EXPECT_NE(decks[1].find(R"("deck":"B")"), std::string::npos) << decks[1];
}

TEST(Reporter, MetersPassTheSilenceGateOnlyWhenAWatchedPeakIsLoud) {
    struct Case {
        const char *name;
        const char *level;
        float value;
        size_t updates; // over: loud cycle, then three quiet cycles
    };
    // Two updates over the four cycles mean that one still goes out after the loud level has gone,
    // and that the remaining quiet cycles send nothing. The zero cases show that only certain
    // peaks open the gate.
    const Case cases[] = {
        {"below the gate", "peak_master_l", 0.0009f, 0},
        {"loud master once", "peak_master_l", 0.5f, 2},
        {"loud third input", "peak_mic3_r", 0.5f, 2},
        {"fifth input is not watched", "peak_mic5_l", 0.5f, 0},
        {"levels are not watched", "deck_a_l", 0.5f, 0},
        {"not a number is skipped", "peak_a_l", std::nanf(""), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pump p;
        p.set_level(c.level, c.value);
        p.cycle();
        p.quiet();
        p.cycle(3);
        EXPECT_EQ(p.events->of("meter-update").size(), c.updates);
    }
}

TEST(Reporter, OnAirDeckFollowsPlayFlagsAndCrossfader) {
    struct Case {
        bool a, b;
        float x;
        std::optional<int> deck;
    };
    // A deck playing alone is chosen wherever the crossfader stands, as with A at 0.9. With both
    // playing, 0.5 still belongs to A and 0.51 to B. NaN falls to B, and no playing deck gives no
    // value.
    const Case cases[] = {
        {true, false, 0.9f, 0}, {false, true, 0.1f, 1},         {true, true, 0.5f, 0},
        {true, true, 0.51f, 1}, {true, true, std::nanf(""), 1}, {false, false, 0.5f, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dominant_deck(c.a, c.b, c.x), c.deck) << c.a << c.b << c.x;
}

// A tag wins; otherwise the title is the file name without its last extension, so "a.b.wav" gives
// "a.b". Names that are not valid UTF-8, or a path with no file name, give "Unknown Title". The
// split literal below stops the "b" from being read as part of the hex escape before it.
TEST(Reporter, NowPlayingTitles) {
    EXPECT_EQ(now_playing_title("Tagged", "/m/a.mp3"), "Tagged");
    EXPECT_EQ(now_playing_title("", "/m/Morning Show.mp3"), "Morning Show");
    EXPECT_EQ(now_playing_title("", "/m/a.b.wav"), "a.b");
    EXPECT_EQ(now_playing_title("", "/m/\xff\xfe.wav"), "Unknown Title");
    // File names that only look like UTF-8: an overlong "/" and an encoded surrogate.
    EXPECT_EQ(now_playing_title("", "/m/a\xc0\xaf"
                                    "b.wav"),
              "Unknown Title");
    EXPECT_EQ(now_playing_title("", "/m/\xed\xa0\x80.wav"), "Unknown Title");
    // Valid bytes beyond ASCII are kept as they are.
    EXPECT_EQ(now_playing_title("", "/m/caf\xc3\xa9.wav"), "caf\xc3\xa9");
    EXPECT_EQ(now_playing_title("", "/m/"), "Unknown Title");
}

TEST(Reporter, NowPlayingIsAnnouncedOncePerPathAndAgainAfterSilence) {
    Pump p;
    p.playing(*p.rig.engine->decks->a(), "/m/Morning Show.mp3", "");
    // Three cycles with the same path announce it once. They also account for the four deck events
    // expected below: three for the playing deck A and one for the empty deck B.
    p.cycle(3);
    auto now = p.events->of("broadcast-now-playing");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0].find(R"({"title":"Morning Show","artist":"","album":null,"durationSecs":10.0,)"
                          R"("trackPath":"/m/Morning Show.mp3","coverArt":null,"deck":"A",)"),
              std::string::npos)
        << now[0];
    // A playing deck is reported on every cycle.
    EXPECT_GE(p.events->of("deck-state-changed").size(), 4u);

    p.rig.engine->decks->a()->pause();
    // This cycle has to fall between pause and play, or the reporter would never see the silence.
    // Having seen it, it announces the same path a second time.
    p.cycle();
    p.rig.engine->decks->a()->play();
    p.cycle();
    EXPECT_EQ(p.events->of("broadcast-now-playing").size(), 2u);

    // The other deck joins on the A side of the crossfader: nothing; past the middle: B.
    p.playing(*p.rig.engine->decks->b(), "/m/other.wav", "Other");
    p.cycle();
    EXPECT_EQ(p.events->of("broadcast-now-playing").size(), 2u);
    // Just past the middle B becomes the deck on air, and its different path makes the third
    // announcement.
    p.rig.engine->mixer->edit([](GainSettings &g) { g.crossfader = 0.51f; });
    p.cycle();
    now = p.events->of("broadcast-now-playing");
    ASSERT_EQ(now.size(), 3u);
    EXPECT_NE(now[2].find(R"("deck":"B")"), std::string::npos) << now[2];
}

TEST(Reporter, NowPlayingCarriesTheEmbeddedCoverAsADataUrl) {
    test::AudioFixture fixture;
    fixture.container = test::Container::Mp3;
    fixture.cover = true;
    auto file = test::make_audio_fixture(fixture);
    ASSERT_TRUE(file) << file.error().text();
    // The expected value comes from the library's own function, and the prefix check below makes
    // sure it really is a PNG data URL before the two are compared.
    auto url = library::cover_art_data_url(file->string());
    ASSERT_TRUE(url);
    ASSERT_TRUE(url->starts_with("data:image/png;base64,"));
    Pump p;
    // Only the path ties the deck to the fixture, as the installed samples are silence and no
    // cover is set on the track. The cover in the event must therefore have been looked up by that
    // path.
    p.playing(*p.rig.engine->decks->a(), file->string(), "Covered");
    p.cycle();
    auto now = p.events->of("broadcast-now-playing");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0].find(R"("coverArt":")" + *url + R"(","deck":"A")"), std::string::npos)
        << now[0];
}

// A lever moved anywhere (a MIDI controller, another client) reaches the page on the next cycle
// as the whole mixer record, once; an unchanged cycle sends nothing.
TEST(Reporter, MixerIsReportedOnceAfterEachChangeAndNeverOnAnUnchangedCycle) {
    // The move is a plain function pointer, so the lambdas in the table can't capture anything.
    struct Case {
        const char *name;
        void (*move)(AudioEngine &);
        const char *shows; // a piece of the payload that only the change gives
    };
    // The last two cases store a flag directly on the engine without calling the mixer, so the
    // reporter has to find the change by reading the state itself.
    const Case cases[] = {
        {"master", [](AudioEngine &e) { e.mixer->set_master_gain(0.315f); },
         R"("masterVolume":0.315)"},
        {"deck B volume", [](AudioEngine &e) { e.mixer->set_deck_gain(1, 0.25f); },
         R"("deckBVolume":0.25)"},
        {"crossfader", [](AudioEngine &e) { e.mixer->set_crossfader(1.0f, 0); },
         R"("crossfader":1.0,"crossfaderCurve":0)"},
        {"monitor", [](AudioEngine &e) { e.mixer->set_monitor_muted(false); },
         R"("monEnabled":true)"},
        {"PFL of deck A", [](AudioEngine &e) { e.pfl->deck_a_flag.store(true); }, R"("pflA":true)"},
        {"an input opened", [](AudioEngine &e) { e.inputs[1]->active->store(true); },
         R"("inputs":[{"slotId":"mic2","muted":false)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pump p;
        // Muted before the first reading, so that the "monitor" case, which unmutes, is a real
        // change.
        p.rig.engine->mixer->set_monitor_muted(true);
        // The first reading is what a connecting page asks for itself.
        p.cycle(3);
        EXPECT_TRUE(p.events->of("mixer-state-changed").empty());
        c.move(*p.rig.engine);
        p.cycle(3);
        auto mixer = p.events->of("mixer-state-changed");
        // One event over three cycles shows that the change is sent and then not repeated. It
        // starts with the master volume whichever value moved, because the whole record goes out.
        ASSERT_EQ(mixer.size(), 1u);
        EXPECT_TRUE(mixer[0].starts_with(R"({"masterVolume":)")) << mixer[0];
        EXPECT_NE(mixer[0].find(c.shows), std::string::npos) << mixer[0];
    }
}

// A value set again as it stands is no change; a move and its way back are two.
TEST(Reporter, MixerSetToTheSameValueIsNoChange) {
    Pump p;
    // The first cycle takes 0.5 as its starting point, so setting 0.5 again leaves nothing to
    // report.
    p.rig.engine->mixer->set_master_gain(0.5f);
    p.cycle();
    p.rig.engine->mixer->set_master_gain(0.5f);
    p.cycle();
    EXPECT_TRUE(p.events->of("mixer-state-changed").empty());
    p.rig.engine->mixer->set_master_gain(0.7f);
    // Without a cycle here the reporter would see 0.5 before and after, and the move to 0.7 would
    // go unreported.
    p.cycle();
    p.rig.engine->mixer->set_master_gain(0.5f);
    // The second of these cycles checks that the return to 0.5 is also reported only once.
    p.cycle(2);
    auto mixer = p.events->of("mixer-state-changed");
    ASSERT_EQ(mixer.size(), 2u);
    EXPECT_TRUE(mixer[0].starts_with(R"({"masterVolume":0.7,)")) << mixer[0];
    EXPECT_TRUE(mixer[1].starts_with(R"({"masterVolume":0.5,)")) << mixer[1];
}

} // namespace
} // namespace zorvi::studio
