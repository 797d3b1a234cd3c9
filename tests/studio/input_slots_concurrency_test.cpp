// Opening, replacing and closing input slots from two command threads while the clock renders
// and the capture callbacks write: every swap is seen whole by the render callback.
#include <gtest/gtest.h>

#include <thread>

#include "audio/engine/mixer.hpp"
#include "audio/input_slots/input_sources.hpp"
#include "audio/input_slots/mic_channel.hpp"
#include "studio/engine_rig.hpp"

namespace zorvi::studio {
using audio::kInputSlots;

namespace {

const char *kDevices = R"([
 {"name": "zorvi-virtual-out", "default": true, "period_frames": 64},
 {"name": "A", "direction": "input", "default": true, "period_frames": 64,
  "signal": {"tone_hz": 1000, "level": 0.5}},
 {"name": "B", "direction": "input", "period_frames": 64,
  "ranges": [{"channels": 6, "min_rate": 48000, "max_rate": 48000}], "signal": {"dc": 0.1}},
 {"name": "Busy", "direction": "input", "fail_start": "busy"}
])";

TEST(InputSlotsConcurrency, SwapsWhileRendering) {
    test::EngineRig rig(kDevices, false);
    ASSERT_TRUE(rig.engine) << rig.error;
    AudioEngine &e = *rig.engine;
    e.mixer->set_monitor_muted(false);
    auto worker = [&](size_t first) {
        const char *names[] = {"A", "B", "Busy"};
        for (int i = 0; i < 150; ++i) {
            const size_t slot = first + size_t(i % 4);
            (void)e.open_mic(slot, std::string(names[i % 3]));
            e.inputs[slot]->gain->store(float(i % 3) * 0.5f);
            e.inputs[slot]->muted->store(i % 5 == 0);
            if (i % 7 == 0)
                e.close_mic(slot);
        }
    };
    std::thread a(worker, 0), b(worker, 2); // slots 2 and 3 are shared by both
    a.join();
    b.join();
    for (size_t slot = 0; slot < kInputSlots; ++slot)
        e.close_mic(slot);
    EXPECT_EQ(rig.host->running_streams(), 1u);
    for (size_t slot = 0; slot < kInputSlots; ++slot) {
        EXPECT_FALSE(e.inputs[slot]->active->load());
        EXPECT_FALSE(e.input_streams->summary(slot));
    }
}

} // namespace
} // namespace zorvi::studio
