// Choosing the cue device and opening talkback on the virtual host: what plays, and that every
// failure leaves the running stream as it was.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/engine/decks.hpp"
#include "audio/pfl/pfl_state.hpp"
#include "audio/talkback/talkback.hpp"
#include "studio/engine_rig.hpp"
#include "studio/monitor_ops.hpp"

namespace zorvi::studio {
namespace {

// Each entry stands for one outcome the tests below look up by its exact name: an output whose
// start or build fails, an input with no default configuration, and so on. The error texts given
// here, such as "no memory" or "taken", come back at the end of the expected messages, so change
// both together.
const char *kMonitorOpsDevices = R"([
 {"name": "zorvi-virtual-out", "default": true},
 {"name": "Cue", "ranges": [{"channels": 2, "min_rate": 8000, "max_rate": 192000}],
  "default_config": {"channels": 2, "sample_rate": 44100}},
 {"name": "No Config", "ranges": [], "default_config": null},
 {"name": "Cannot Build", "fail_build": "no memory"},
 {"name": "Busy", "fail_start": "busy"},
 {"name": "Mic", "direction": "input", "signal": {"tone_hz": 1000, "level": 0.5}},
 {"name": "Busy Mic", "direction": "input", "fail_start": "taken"},
 {"name": "Odd Mic", "direction": "input", "default_config": null}
])";

// Deck A holds a constant stereo frame so every cue sample is exact.
std::shared_ptr<const std::vector<float>> constant(float l, float r, size_t frames) {
    // Samples are interleaved left, right, so 48000 frames become 96000 floats.
    auto s = std::make_shared<std::vector<float>>();
    for (size_t i = 0; i < frames; ++i) {
        s->push_back(l);
        s->push_back(r);
    }
    return s;
}

// The deck's fader is down while its cue flag is set, so sound on the cue and silence on the
// master show that the cue is taken ahead of the fader. The track lasts 48000 frames and the
// twenty steps use 9600, so it can't run out before the tail is checked.
TEST(SelectPflDevice, PlaysDeckABeforeItsFaderAtTheEngineRate) {
    test::EngineRig rig(kMonitorOpsDevices);
    ASSERT_TRUE(rig.engine) << rig.error;
    test::install_track(*rig.engine->decks->a(), constant(0.5f, -0.25f, 48000));
    test::set_gains(*rig.engine, 1.0f, 0.0f, 1.0f, 0.0f, 1);
    rig.engine->pfl->deck_a_flag = true;
    ASSERT_TRUE(select_pfl_device(*rig.engine, "Cue"));
    // One period at a time: each step renders one period of both streams, in either order.
    for (int i = 0; i < 20; ++i)
        rig.advance(1);
    auto wav = rig.read_capture("Cue");
    // The device's own default is 44100, but its range of 8000 to 192000 admits 48000.
    EXPECT_EQ(wav.sample_rate, 48000u) << "the device takes the engine rate";
    // This must be an ASSERT: the loop start subtracts 480 from an unsigned frame count, which
    // would wrap on a shorter capture.
    ASSERT_GE(wav.frames(), 20u * 480);
    // The tail is past priming whichever stream rendered first in each step.
    for (size_t f = wav.frames() - 480; f < wav.frames(); ++f) {
        // Both channels are the source times 0.8: 0.5 gives 0.4 and -0.25 gives -0.2. The test
        // sets no cue volume, so these numbers depend on the level the engine starts with.
        ASSERT_FLOAT_EQ(wav.samples[2 * f], 0.4f) << f;
        ASSERT_FLOAT_EQ(wav.samples[2 * f + 1], -0.2f) << f;
    }
    auto master = rig.read_capture("zorvi-virtual-out");
    for (float v : master.samples)
        ASSERT_EQ(v, 0.0f) << "deck A's fader is down";
}

TEST(SelectPflDevice, FailuresLeaveTheRunningCueAndItsSettings) {
    test::EngineRig rig(kMonitorOpsDevices);
    ASSERT_TRUE(rig.engine) << rig.error;
    // Set before the first selection, so the checks at the end cover the successful switch as well
    // as the five refused ones.
    rig.engine->pfl->pfl_volume = 1.25f;
    rig.engine->pfl->split_cue = true;
    ASSERT_TRUE(select_pfl_device(*rig.engine, "Cue"));
    const struct {
        const char *device;
        const char *text;
    } cases[] = {
        {"nope", "PFL device not found: nope"},
        {"cue", "PFL device not found: cue"},
        {"No Config", "PFL device not found: No Config"},
        {"Cannot Build", "Failed to build PFL output stream: no memory"},
        {"Busy", "Failed to start PFL output stream: busy"},
    };
    // The refusals run in a row against the same live cue, so damage done by one of them still
    // shows in the frame count below. The "cue" case pins that names match by case.
    for (const auto &c : cases) {
        auto r = select_pfl_device(*rig.engine, c.device);
        ASSERT_FALSE(r) << c.device;
        EXPECT_EQ(r.error().fmt(), c.text);
    }
    rig.advance(1);
    // Only growth from here on counts. Three more periods must add 3 * 480 = 1440 frames, which a
    // cue stopped or replaced by a failed attempt would not deliver.
    const size_t before = rig.read_capture("Cue").frames();
    rig.advance(3);
    EXPECT_EQ(rig.read_capture("Cue").frames(), before + 3 * 480) << "the first cue still plays";
    EXPECT_FLOAT_EQ(rig.engine->pfl->pfl_volume.load(), 1.25f);
    EXPECT_TRUE(rig.engine->pfl->split_cue.load());
}

TEST(Talkback, OpenReplacesOnlyOnceStartedAndCloseKeepsTheRest) {
    test::EngineRig rig(kMonitorOpsDevices);
    ASSERT_TRUE(rig.engine) << rig.error;
    auto &tb = *rig.engine->talkback;
    // An output's name is refused as not found because talkback looks among inputs only. "Odd Mic"
    // does exist, so it fails later, with another text, for want of a default configuration.
    const struct {
        const char *device;
        const char *text;
    } refused[] = {
        {"nope", "Device not found: nope"},
        {"zorvi-virtual-out", "Device not found: zorvi-virtual-out"},
        {"Odd Mic", "No default input device"},
        {"Busy Mic", "Failed to start input stream: taken"},
    };
    ASSERT_TRUE(open_talkback(*rig.engine, "Mic"));
    // Kept to compare against after each refusal: the same pointer means the running stream's ring
    // was not swapped for that of a stream that never started.
    auto ring = tb.ring.reader;
    ASSERT_TRUE(ring);
    for (const auto &c : refused) {
        auto r = open_talkback(*rig.engine, c.device);
        ASSERT_FALSE(r) << c.device;
        EXPECT_EQ(r.error(), c.text);
        EXPECT_EQ(rig.engine->talkback_stream->device_name, "Mic") << c.device;
        EXPECT_EQ(tb.ring.reader, ring) << c.device;
    }
    // The stream that still runs writes into its own ring once active.
    tb.active->store(true);
    rig.advance(2);
    // The ring counts samples, two to a frame, so two periods of 480 frames leave exactly 1920.
    EXPECT_EQ(ring->size(), 2u * 480 * 2);

    tb.gain->store(1.5f);
    // Closing twice checks that a close with no stream open is harmless. Only the stream and its
    // device name are cleared; the active flag, the gain and the ring's reader stay as they were.
    close_talkback(*rig.engine);
    close_talkback(*rig.engine);
    EXPECT_EQ(rig.engine->talkback_stream->stream, nullptr);
    EXPECT_EQ(rig.engine->talkback_stream->device_name, "");
    EXPECT_TRUE(tb.active->load());
    EXPECT_FLOAT_EQ(tb.gain->load(), 1.5f);
    EXPECT_NE(tb.ring.reader, nullptr);
}

// NaN needs its own rule, since it compares false with both limits and a plain clamp would hand it
// through; here it must become 0. Infinities go to the nearer limit, as 5 goes to 2.
TEST(MonitorLevel, RaisedToZeroThenLoweredToTwo) {
    const struct {
        float in, want;
    } cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {1.5f, 1.5f},     {2.0f, 2.0f},
                 {5.0f, 2.0f},  {NAN, 0.0f},  {INFINITY, 2.0f}, {-INFINITY, 0.0f}};
    for (const auto &c : cases)
        EXPECT_EQ(clamp_monitor_level(c.in), c.want) << c.in;
}

} // namespace
} // namespace zorvi::studio
