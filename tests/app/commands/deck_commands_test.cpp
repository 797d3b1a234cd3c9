// Transport and mixer commands through the dispatcher, on an engine with a stopped clock.
#include "app/commands/deck_commands.hpp"

#include "app/commands/call_command.hpp"
#include "app/dispatch.hpp"
#include "audio/engine/decks.hpp"
#include "audio/engine/mixer.hpp"
#include "audio/input_slots/mic_channel.hpp"
#include "records/json/reader.hpp"
#include "studio/app_handle.hpp"
#include "studio/engine_rig.hpp"
#include "support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zorvi::app {
namespace {

// Turns each deck event into one short text and keeps these in order of arrival. The loader emits
// from its own thread while the test waits, so states is touched only with the mutex held.
struct DeckCommandsEvents : audio::AppHandle {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> states; // "deck/state/current_time" of each deck event
    Result<void> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        if (event == "deck-state-changed") {
            auto v = records::json::parse_json_value(payload);
            EXPECT_TRUE(v) << payload;
            // std::to_string writes six decimals, so a position of 1.5 reads "1.500000" in the
            // expected texts.
            states.push_back(v->find("deck")->as_string() + "/" + v->find("state")->as_string() +
                             "/" + std::to_string(v->find("current_time")->as_f64()));
        }
        // Other events wake the waiter as well. It then finds its count not yet reached and goes
        // back to sleep.
        cv.notify_all();
        return {};
    }
    // Returns a copy once n deck events have arrived, or whatever is there when the time is up, so
    // the caller must check the size before indexing. The list is kept, unlike in take.
    std::vector<std::string> wait_for(size_t n) {
        std::unique_lock lock(mutex);
        // hang bound: one short decode on a slow, busy machine.
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return states.size() >= n; });
        return states;
    }
    // Hands over the events so far and leaves the list empty, so the next step sees only its own.
    // It does not wait, which suits commands that emit before they answer.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(states, {});
    }
};

// Ties engine, command context and event recorder together. The recorder is attached in the
// constructor, so events are caught from the first command on.
struct DeckCommandsRig {
    test::EngineRig rig;
    CommandContext ctx;
    std::shared_ptr<DeckCommandsEvents> events = std::make_shared<DeckCommandsEvents>();

    DeckCommandsRig() {
        ctx.engine = rig.engine;
        // Blocking work runs inline, so its effects are in place when call returns.
        ctx.post_blocking = [](std::function<void()> work) { work(); };
        studio::attach_app_handle(*rig.engine, events);
    }

    std::string call(const std::string &name, std::string_view args_json = "{}") {
        return test::call_command(ctx, name, args_json);
    }

    // Deck B holding two seconds at 48000 Hz, playing.
    void install_b() {
        audio::LoadedTrack t;
        t.path = "/m/b.wav";
        t.title = "b";
        t.frames = 96000;
        // Two values for each frame, 192000 in all, while frames and the deck's length count
        // frames.
        t.samples = std::make_shared<const std::vector<float>>(t.frames * 2, 0.0f);
        t.sample_rate = 48000;
        t.duration_secs = 2.0;
        rig.engine->decks->b()->install_track(std::move(t));
        rig.engine->decks->b()->play();
    }
};

TEST(DeckCommands, TransportAnswersNullAndAnnouncesTheDerivedState) {
    DeckCommandsRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    // An empty deck accepts play and still sends an event. The state in it is derived from what
    // the deck holds, so it stays "stopped" with no track.
    EXPECT_EQ(r.call("play_deck", R"({"deck":"A"})"), "null");
    EXPECT_EQ(r.events->take(), std::vector<std::string>{"A/stopped/0.000000"});

    r.install_b();
    // The steps build on each other, so their order matters. Lower-case "a" acts on deck B here.
    // Stop rewinds to 0 but keeps the track, hence "paused", while unload drops it, hence
    // "stopped". Seeks are held inside the track: -3 becomes 0, and 1e300 becomes the last frame,
    // 95999 / 48000 = 1.999979.
    struct Step {
        const char *command;
        const char *args;
        const char *event;
    } steps[] = {
        {"seek_deck", R"({"deck":"B","positionSecs":1.5})", "B/playing/1.500000"},
        {"pause_deck", R"({"deck":"a","positionSecs":1.5})", "B/paused/1.500000"},
        {"play_deck", R"({"deck":"B"})", "B/playing/1.500000"},
        {"stop_deck", R"({"deck":"B"})", "B/paused/0.000000"},
        {"seek_deck", R"({"deck":"B","positionSecs":-3})", "B/paused/0.000000"},
        {"seek_deck", R"({"deck":"B","positionSecs":1e300})", "B/paused/1.999979"},
        {"unload_deck", R"({"deck":"B"})", "B/stopped/0.000000"},
        {"seek_deck", R"({"deck":"B","positionSecs":1})", "B/stopped/0.000000"},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(r.call(s.command, s.args), "null") << s.command << " " << s.args;
        // The whole list is compared, so a command that sent no event or two of them would fail.
        EXPECT_EQ(r.events->take(), std::vector<std::string>{s.event})
            << s.command << " " << s.args;
    }
}

TEST(DeckCommands, BadArgumentsAndPathsChangeNothing) {
    DeckCommandsRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    r.install_b();
    // A null want means that only the "invalid args" start is compared. The curve of 256 is one
    // more than the largest u8, and 1e39 does not fit a finite f32.
    struct Case {
        const char *command;
        const char *args;
        const char *want;
    } cases[] = {
        {"load_track", R"({"deck":"B","path":"rel/x.mp3"})", "!File path must be absolute"},
        {"load_track", R"({"deck":"B","path":"/m/../x.mp3"})", "!Path traversal not allowed"},
        {"seek_deck", R"({"deck":"B"})", nullptr},
        {"stop_deck", R"({})", nullptr},
        {"set_crossfader", R"({"position":0.2,"curve":256})", nullptr},
        {"set_master_volume", R"({"value":"loud"})", nullptr},
        {"set_master_volume", R"({"value":1e39})",
         "!invalid args `value` for command `set_master_volume`: invalid value: floating point "
         "`1e+39`, expected a finite f32"},
        {"set_deck_volume", R"({"deck":"A","value":-1e39})", nullptr},
        {"set_crossfader", R"({"position":1e39,"curve":1})", nullptr},
        {"preview_segue", R"({"playlistId":"p"})", nullptr},
    };
    for (const auto &c : cases) {
        auto got = r.call(c.command, c.args);
        if (c.want)
            EXPECT_EQ(got, c.want) << c.command;
        else
            EXPECT_TRUE(got.starts_with("!invalid args")) << c.command << ": " << got;
    }
    EXPECT_TRUE(r.events->take().empty()) << "no event for a refused command";
    // The deck still plays, so stop_deck without a deck name has not fallen back to deck B.
    EXPECT_TRUE(r.rig.engine->decks->b()->playing.load());
    // The levers must still hold their starting values. In the set_crossfader case the position
    // 0.2 is valid and only the curve is bad, so this also shows that no half of a refused command
    // is applied.
    const audio::GainSettings g = r.rig.engine->mixer->gains();
    EXPECT_EQ(g.crossfader, 0.5f);
    EXPECT_EQ(g.master_gain, 1.0f);
    EXPECT_EQ(g.deck_a_gain, 1.0f);
}

TEST(DeckCommands, PreviewSegueAlwaysFails) {
    DeckCommandsRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    // With both arguments given the call gets past the argument rules and reaches the command's
    // own error. Without fromIndex, as in the test above, it is refused earlier.
    EXPECT_EQ(r.call("preview_segue", R"({"playlistId":"p","fromIndex":0})"),
              "!Segue preview not yet fully implemented");
}

TEST(DeckCommands, MixerSettersClampAndStore) {
    DeckCommandsRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    // A volume of 1.7 is held at 1.0 and one of -0.2 at 0.0, and a crossfader position of 2 or -1
    // ends at 1.0 or 0.0. As in the transport commands, "a" sets deck B and only "A" sets deck A
    // in these cases.
    struct Case {
        const char *command;
        const char *args;
        float master, a, b, crossfader;
        uint8_t curve;
    } cases[] = {
        {"set_master_volume", R"({"value":1.7})", 1.0f, 1.0f, 1.0f, 0.5f, 1},
        {"set_master_volume", R"({"value":-0.2})", 0.0f, 1.0f, 1.0f, 0.5f, 1},
        {"set_deck_volume", R"({"deck":"a","value":0.25})", 1.0f, 1.0f, 0.25f, 0.5f, 1},
        {"set_deck_volume", R"({"deck":"A","value":0.75})", 1.0f, 0.75f, 1.0f, 0.5f, 1},
        {"set_crossfader", R"({"position":2,"curve":2})", 1.0f, 1.0f, 1.0f, 1.0f, 2},
        {"set_crossfader", R"({"position":-1,"curve":0})", 1.0f, 1.0f, 1.0f, 0.0f, 0},
    };
    for (const auto &c : cases) {
        // Each case starts from the same levers, so the expected row also shows that a setter
        // leaves the other levers alone.
        test::set_gains(*r.rig.engine, 1.0f, 1.0f, 1.0f, 0.5f, 1);
        EXPECT_EQ(r.call(c.command, c.args), "null") << c.args;
        const audio::GainSettings g = r.rig.engine->mixer->gains();
        EXPECT_EQ(g.master_gain, c.master) << c.args;
        EXPECT_EQ(g.deck_a_gain, c.a) << c.args;
        EXPECT_EQ(g.deck_b_gain, c.b) << c.args;
        EXPECT_EQ(g.crossfader, c.crossfader) << c.args;
        EXPECT_EQ(g.crossfader_curve, c.curve) << c.args;
    }
}

// What a page reads when it connects to a running studio: the levers as the setters left them
// and the open inputs only.
TEST(DeckCommands, MixerStateReadsBackTheRunningMixer) {
    DeckCommandsRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    // The two decks get different volumes and only B gets its PFL, so fields that were swapped
    // would show in the answer.
    for (auto [cmd, args] : {std::pair{"set_master_volume", R"({"value":0.6})"},
                             {"set_deck_volume", R"({"deck":"A","value":0.25})"},
                             {"set_deck_volume", R"({"deck":"B","value":0.5})"},
                             {"set_crossfader", R"({"position":1,"curve":0})"},
                             {"set_mon_enabled", R"({"enabled":true})"},
                             {"set_pfl", R"({"deck":"B","enabled":true})"}})
        ASSERT_EQ(r.call(cmd, args), "null") << cmd;
    // inputs counts from 0, so index 2 is the slot "mic3". Being active is what puts it in the
    // answer, and muting does not take it out again. The other inputs stay inactive and are left
    // out.
    audio::MicChannel &mic3 = *r.rig.engine->inputs[2];
    mic3.active->store(true);
    mic3.muted->store(true);
    mic3.gain->store(0.5f);
    EXPECT_EQ(r.call("get_mixer_state"),
              R"({"masterVolume":0.6,"deckAVolume":0.25,"deckBVolume":0.5,"crossfader":1.0,)"
              R"("crossfaderCurve":0,"monEnabled":true,"pflA":false,"pflB":true,)"
              R"("inputs":[{"slotId":"mic3","muted":true,"gain":0.5,"monitor":false}]})");
}

TEST(DeckCommands, LoadTrackAnswersAtOnceAndLoadsPausedWithoutAutoPlay) {
    DeckCommandsRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    test::AudioFixture fixture;
    // A quarter of a second at 48000 Hz is 12000 frames, the length checked at the end with one
    // frame of tolerance.
    fixture.seconds = 0.25;
    auto file = test::make_audio_fixture(fixture);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(r.call("load_track", R"({"deck":"A","path":")" + file->string() + R"("})"), "null");
    // The decode finishes on the loader's thread after the command has answered, so the second
    // event has to be waited for. take could come too early.
    auto seen = r.events->wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "A/loading/0.000000");
    EXPECT_EQ(seen[1], "A/paused/0.000000");
    EXPECT_FALSE(r.rig.engine->decks->a()->playing.load());
    EXPECT_NEAR(double(r.rig.engine->decks->a()->length.load()), 12000.0, 1.0);
}

TEST(DeckCommands, UnloadDropsALoadStillWaitingForTheLoader) {
    DeckCommandsRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    test::AudioFixture fixture;
    fixture.seconds = 0.25;
    auto file = test::make_audio_fixture(fixture);
    ASSERT_TRUE(file) << file.error().message;
    // The loader is kept busy so the unload comes while the load still waits its turn.
    std::mutex m;
    // One mutex and condition variable serve both flags: open lets the loader go on, and drained
    // tells the test that the loader has come past the queued load.
    std::condition_variable cv;
    bool open = false, drained = false;
    r.rig.engine->decks->loader(audio::Decks::kB).post([&] {
        std::unique_lock lock(m);
        // hang bound: the test opens the gate within milliseconds; this only frees the lane of a
        // test that failed first.
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
    });
    // Both commands answer while the loader is still blocked, so neither waits for it. autoPlay is
    // on so that a load that slipped through would also show as a playing deck.
    EXPECT_EQ(
        r.call("load_track", R"({"deck":"B","path":")" + file->string() + R"(","autoPlay":true})"),
        "null");
    EXPECT_EQ(r.call("unload_deck", R"({"deck":"B"})"), "null");
    {
        // The flag is changed under the mutex, so the loader cannot miss the wake-up between
        // testing it and going to sleep.
        std::lock_guard lock(m);
        open = true;
    }
    cv.notify_all();
    // This task is queued after the load. Once it has run, the load has had its turn, and the
    // checks below cannot pass merely because they came too early.
    r.rig.engine->decks->loader(audio::Decks::kB).post([&] {
        std::lock_guard lock(m);
        drained = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        // hang bound: the loader runs what is queued behind the gate.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return drained; }));
    }
    // There must be no third event: a dropped load may not announce "paused" or "playing" after
    // the unload has reported "stopped".
    EXPECT_EQ(r.events->take(),
              (std::vector<std::string>{"B/loading/0.000000", "B/stopped/0.000000"}));
    EXPECT_EQ(r.rig.engine->decks->b()->length.load(), 0u);
    EXPECT_FALSE(r.rig.engine->decks->b()->playing.load());
}

} // namespace
} // namespace zorvi::app
