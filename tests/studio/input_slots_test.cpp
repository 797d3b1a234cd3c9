// The input slots in the engine: opening and closing with their events, the replacement of a
// running source (D15), and how the render callback takes a slot's ring each period.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "audio/engine/emitter.hpp"
#include "audio/engine/mixer.hpp"
#include "audio/input_slots/input_sources.hpp"
#include "studio/engine_rig.hpp"
#include "studio/input_slots.hpp"

namespace zorvi::studio {
using audio::AppHandle;
using audio::MicChannel;

namespace {

const char *kDevices = R"([
 {"name": "zorvi-virtual-out", "default": true},
 {"name": "Desk Mic", "direction": "input", "default": true,
  "ranges": [{"channels": 1, "min_rate": 44100, "max_rate": 48000}],
  "signal": {"tone_hz": 1000, "level": 0.5}},
 {"name": "Line 6", "direction": "input",
  "ranges": [{"channels": 6, "min_rate": 48000, "max_rate": 48000}],
  "signal": [{"tone_hz": 500, "level": 0.5}, {"tone_hz": 700, "level": 0.5},
             {"tone_hz": 900, "level": 0.5}, {"tone_hz": 1100, "level": 0.5}]},
 {"name": "Busy", "direction": "input", "fail_start": "device busy"}
])";

struct InputSlotsEvents : AppHandle {
    std::mutex mutex;
    std::vector<std::string> seen;
    Result<void> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        seen.push_back(std::string(event) + " " + payload);
        return {};
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }
};

struct SlotRig {
    test::EngineRig rig{kDevices};
    std::shared_ptr<InputSlotsEvents> events = std::make_shared<InputSlotsEvents>();
    SlotRig() {
        if (rig.engine) {
            rig.engine->emitter->attach(events);
            rig.engine->mixer->set_monitor_muted(false);
        }
    }
    AudioEngine &e() { return *rig.engine; }
};

TEST(InputSlots, OpenCloseAndTheirEvents) {
    SlotRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    ASSERT_TRUE(r.e().open_mic(7, std::nullopt));
    EXPECT_EQ(r.events->take(),
              (std::vector<std::string>{
                  R"(mic-state-changed {"slot":"mic8","state":"open",)"
                  R"("device_name":"Desk Mic","sample_rate":48000,"channels":1})"}));
    auto summary = r.e().input_streams->summary(7);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->device_name, "Desk Mic");

    r.e().close_mic(7);
    r.e().close_mic(2); // never opened
    const std::string closed =
        R"(","state":"closed","device_name":"","sample_rate":0,"channels":0})";
    EXPECT_EQ(r.events->take(),
              (std::vector<std::string>{"mic-state-changed {\"slot\":\"mic8" + closed,
                                        "mic-state-changed {\"slot\":\"mic3" + closed}));
    MicChannel &slot = *r.e().inputs[7];
    EXPECT_FALSE(slot.active->load());
    EXPECT_FALSE(slot.consumer->ring);
    EXPECT_FALSE(r.e().input_streams->summary(7));
    EXPECT_EQ(r.rig.host->running_streams(), 1u) << "only the master output runs";

    // Without a page handle the slots still open and close.
    r.e().emitter->detach();
    ASSERT_TRUE(r.e().open_mic(0, std::string("Desk Mic")));
    r.e().close_mic(0);
    EXPECT_TRUE(r.events->take().empty());
}

// D15: a failed open leaves the running source sounding; a successful one announces itself,
// then stops the old source, whose remaining samples are never heard.
TEST(InputSlots, ReplacingASource) {
    SlotRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    ASSERT_TRUE(r.e().open_mic(1, std::string("Desk Mic")));
    r.events->take();
    auto *ring = r.e().inputs[1]->consumer->ring.get();
    for (const char *bad : {"Busy", "HTTP://127.0.0.1/x", "", "ftp://x"}) {
        auto failed = r.e().open_mic(1, std::string(bad));
        ASSERT_FALSE(failed) << bad;
        EXPECT_EQ(r.e().inputs[1]->consumer->ring.get(), ring);
    }
    EXPECT_EQ(r.e().open_mic(1, std::string("Busy")).error().fmt(),
              "Failed to start input stream: device busy");
    EXPECT_EQ(r.e().open_mic(1, std::string("ftp://x")).error().fmt(), "Device not found: ftp://x");
    EXPECT_TRUE(r.events->take().empty());
    EXPECT_EQ(r.e().input_streams->summary(1)->device_name, "Desk Mic");
    EXPECT_EQ(r.rig.host->running_streams(), 2u);

    ASSERT_TRUE(r.e().open_mic(1, std::string("Line 6")));
    EXPECT_EQ(
        r.events->take(),
        (std::vector<std::string>{R"(mic-state-changed {"slot":"mic2","state":"open",)"
                                  R"("device_name":"Line 6","sample_rate":48000,"channels":6})"}));
    EXPECT_EQ(r.rig.host->running_streams(), 2u) << "the Desk Mic stream is stopped";
    // Only the new device's first two channels reach the mix; the 1 kHz tone is gone.
    for (int i = 0; i < 120; ++i)
        r.rig.advance(1); // one period of each stream at a time keeps the ring fed
    auto wav = r.rig.read_capture("zorvi-virtual-out");
    ASSERT_GE(wav.frames(), 4800u);
    int crossings[2] = {};
    for (size_t f = wav.frames() - 4800; f + 1 < wav.frames(); ++f)
        for (size_t c = 0; c < 2; ++c)
            crossings[c] += (wav.samples[2 * f + c] >= 0) != (wav.samples[2 * f + 2 + c] >= 0);
    EXPECT_NEAR(crossings[0], 100, 2) << "500 Hz on the left";
    EXPECT_NEAR(crossings[1], 140, 2) << "700 Hz on the right";
}

struct RenderCase {
    const char *name;
    bool stream;
    bool priming;
    bool muted;
    size_t queued;
    size_t left;        // queued after one period of 480 frames
    bool priming_after; // stream slots
};

// One period on a slot whose ring is filled by hand.
TEST(InputSlotRendering, ThresholdsCountSamples) {
    const RenderCase cases[] = {
        {"stream priming below half a second", true, true, false, 47998, 47998, true},
        {"stream priming at half a second", true, true, false, 48000, 48000 - 960, false},
        {"stream below one period", true, false, false, 959, 959, true},
        {"stream exactly one period", true, false, false, 960, 0, false},
        {"stream over two seconds, odd", true, false, false, 200001, 192001 - 960, false},
        {"stream over two seconds, even", true, false, false, 200000, 192000 - 960, false},
        {"capture over eight periods", false, false, false, 10000, 7680 - 960, false},
        {"capture odd over eight periods", false, false, false, 10001, 7681 - 960, false},
        {"muted stream drains", true, true, true, 1001, 1, true},
        {"muted capture drains", false, false, true, 1000, 0, false},
    };
    SlotRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    MicChannel &slot = *r.e().inputs[4];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = std::make_shared<platform::FloatRing>(336000);
        std::vector<float> fill(c.queued, 0.1f);
        ring->push(fill.data(), fill.size());
        {
            std::lock_guard lock(slot.consumer->mutex);
            slot.consumer->ring = ring;
        }
        slot.is_stream->store(c.stream);
        slot.priming->store(c.priming);
        slot.muted->store(c.muted);
        slot.active->store(true);
        r.rig.advance(1);
        EXPECT_EQ(ring->size(), c.left);
        if (c.stream) {
            EXPECT_EQ(slot.priming->load(), c.priming_after);
        }
    }
    // An inactive slot leaves its ring alone.
    slot.active->store(false);
    auto ring = slot.consumer->ring;
    std::vector<float> fill(5000, 0.1f);
    ring->push(fill.data(), fill.size());
    r.rig.advance(1);
    EXPECT_EQ(ring->size(), 5000u);
}

// A constant on the last period's output: how a slot passes or filters it.
std::vector<float> render_constant(SlotRig &r, bool stream, bool hold_filter, size_t frames) {
    MicChannel &slot = *r.e().inputs[0];
    auto ring = std::make_shared<platform::FloatRing>(336000);
    std::vector<float> fill(frames * 2, 0.5f);
    ring->push(fill.data(), fill.size());
    {
        std::lock_guard lock(slot.consumer->mutex);
        slot.consumer->ring = ring;
    }
    slot.is_stream->store(stream);
    slot.priming->store(false);
    slot.active->store(true);
    std::unique_lock filter(slot.high_pass->mutex, std::defer_lock);
    if (hold_filter)
        filter.lock(); // the callback then passes the period unfiltered
    const size_t before = r.rig.read_capture("zorvi-virtual-out").frames();
    r.rig.advance(1);
    auto wav = r.rig.read_capture("zorvi-virtual-out");
    EXPECT_EQ(wav.frames(), before + 480);
    return std::vector<float>(wav.samples.begin() + ptrdiff_t(2 * before), wav.samples.end());
}

TEST(InputSlotRendering, FilterAndDryRing) {
    SlotRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    r.rig.advance(5); // past any gain ramp of the first periods
    // A stream passes a constant unchanged.
    auto stream = render_constant(r, true, false, 480);
    for (float v : stream)
        ASSERT_FLOAT_EQ(v, 0.5f);
    // A capture slot's high-pass takes it away.
    auto capture = render_constant(r, false, false, 480);
    EXPECT_NEAR(capture[0], 0.5f * 0.9896366f, 1e-4);
    EXPECT_LT(capture[2 * 479], 0.01f);
    // A capture ring that runs dry mid-period fades by 0.9 a frame (unfiltered while the
    // filter is busy), and the next period starts silent.
    auto dry = render_constant(r, false, true, 100);
    EXPECT_FLOAT_EQ(dry[2 * 99], 0.5f);
    EXPECT_FLOAT_EQ(dry[2 * 100], 0.45f);
    EXPECT_FLOAT_EQ(dry[2 * 101 + 1], 0.405f);
    EXPECT_LT(dry[2 * 479], 1e-6f);
}

TEST(InputSlotIds, EventsNameTheSlotFromItsIndex) {
    EXPECT_EQ(mic_slot_id(0), "mic1");
    EXPECT_EQ(mic_slot_id(7), "mic8");
    EXPECT_TRUE(is_stream_address("https://h:8443/x"));
    EXPECT_TRUE(is_stream_address("http://"));
    EXPECT_FALSE(is_stream_address("https:/h"));
    EXPECT_FALSE(is_stream_address("HTTP://h"));
    EXPECT_FALSE(is_stream_address(""));
}

} // namespace
} // namespace zorvi::studio
