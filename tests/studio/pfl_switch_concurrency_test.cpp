// Two cue streams and the master output running at once while the cue device is switched back
// and forth: the ring's two sides and its replacement must never race (run under TSan).
#include <gtest/gtest.h>

#include "audio/engine/decks.hpp"
#include "audio/pfl/pfl_state.hpp"
#include "studio/engine_rig.hpp"
#include "studio/monitor_ops.hpp"

namespace zorvi::studio {
namespace {

TEST(PflSwitchConcurrency, SwitchingWhileBothClocksRun) {
    test::EngineRig rig(R"([{"name": "zorvi-virtual-out", "default": true},
                            {"name": "Cue 1", "period_frames": 256},
                            {"name": "Cue 2", "period_frames": 1024}])",
                        /*clock_stopped=*/false);
    ASSERT_TRUE(rig.engine) << rig.error;
    auto tone = std::make_shared<std::vector<float>>(48000 * 2 * 60, 0.25f);
    test::install_track(*rig.engine->decks->a(), tone);
    rig.engine->pfl->deck_a_flag = true;
    rig.engine->pfl->split_cue = true;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(select_pfl_device(*rig.engine, i % 2 ? "Cue 2" : "Cue 1"));
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        rig.engine->pfl->pfl_volume = float(i % 3);
    }
    // The last cue plays deck A once primed (the wait only guards against a hang).
    float peak = 0.0f;
    // hang bound: tries of 50 ms: a minute for the cue to prime and play.
    for (int i = 0; i < 1200 && peak == 0.0f; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code ec;
        if (std::filesystem::file_size(rig.capture("Cue 2", 6), ec) <= 44)
            continue;
        auto last = rig.read_capture("Cue 2", 6);
        for (size_t f = 0; f < last.frames(); ++f)
            peak = std::max(peak, last.samples[2 * f]);
    }
    EXPECT_FLOAT_EQ(peak, 0.25f * float(11 % 3));
}

} // namespace
} // namespace zorvi::studio
