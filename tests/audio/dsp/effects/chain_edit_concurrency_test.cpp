// The eight processor kinds on the master chain while the clock renders and a command thread
// edits every kind's parameters and grows the chain: the audio thread runs its own copies, so
// no processor is touched by two threads, and every period still runs the chain.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/dsp/chain/dsp_registry.hpp"
#include "audio/engine/decks.hpp"
#include "audio/engine/mixer.hpp"
#include "audio/engine/mixer_state.hpp"
#include "studio/engine_rig.hpp"

namespace zorvi::test {
namespace {

TEST(DspChainConcurrency, EveryKindTakesEditsWhileTheClockRenders) {
    EngineRig rig("", /*clock_stopped=*/false);
    ASSERT_TRUE(rig.engine) << rig.error;
    studio::AudioEngine &e = *rig.engine;
    install_track(*e.decks->a(), make_track(48000 * 30, [](size_t f, float &l, float &r) {
        l = float(f % 200) / 200.0f - 0.5f;
        r = -l;
    }));
    e.decks->a()->playing = true;
    set_gains(e, 1.0f, 1.0f, 1.0f, 0.0f, 0);
    {
        std::lock_guard lock(e.master_chain->mutex);
        for (const auto &kind : e.dsp_registry->factories())
            e.master_chain->chain.add_processor(e.dsp_registry->create(kind.id));
    }
    const std::pair<const char *, float> edits[] = {
        {"freq", 100},      {"freq", 15000}, {"band1_gain", 5}, {"band3_q", 2},
        {"threshold", -30}, {"ceiling", -4}, {"hold_ms", 20},   {"width", 1.5f}};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> done{0};
    std::thread commands([&] {
        for (uint64_t i = 0; !stop.load(); ++i) {
            {
                std::lock_guard lock(e.master_chain->mutex);
                const size_t at = i % e.master_chain->chain.size();
                const auto &[name, value] = edits[at % std::size(edits)];
                (void)e.master_chain->chain.processor(at).set_param(name,
                                                                    value * (1 + (i % 2) * 0.1f));
                if (i % 53 == 0 && e.master_chain->chain.size() < 40)
                    e.master_chain->chain.add_processor(
                        e.dsp_registry->create(e.dsp_registry->factories()[i % 8].id));
            }
            done.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // hang bound: 500 edits with 200 us pauses, well under a second when quiet.
    ASSERT_TRUE(wait_until([&] { return done.load() > 500; }, std::chrono::seconds(60)));
    for (int i = 0; i < 20; ++i) {
        for (float level : e.mixer->meter_levels())
            ASSERT_TRUE(std::isfinite(level));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    commands.join();
    EXPECT_EQ(e.counters->master_chain_skips.load(), 0u);
}

} // namespace
} // namespace zorvi::test
