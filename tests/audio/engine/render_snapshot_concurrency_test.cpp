// The render callback on the real-time clock while a command thread edits the master chain,
// the gains and the pads without pause: every period runs the chain, and nothing the callback
// reads is changed or freed under it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/engine/decks.hpp"
#include "audio/engine/mixer.hpp"
#include "audio/engine/mixer_state.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "studio/engine_rig.hpp"

namespace zorvi::test {
namespace {

// One parameter; clones share the count of blocks processed.
class ScaleStage : public audio::DspProcessor {
public:
    explicit ScaleStage(std::shared_ptr<std::atomic<uint64_t>> blocks)
        : blocks_(std::move(blocks)) {}
    std::string name() const override { return "scale"; }
    void prepare(uint32_t, uint8_t) override {}
    void process(std::span<float> samples) noexcept override {
        for (float &v : samples)
            v *= scale_;
        blocks_->fetch_add(1, std::memory_order_relaxed);
    }
    void reset() override {}
    Result<void> set_param(const std::string &, float value) override {
        scale_ = value;
        return {};
    }
    std::optional<float> get_param(const std::string &) const override { return scale_; }
    std::vector<std::pair<std::string, float>> params() const override {
        return {{"scale", scale_}};
    }
    std::unique_ptr<audio::DspProcessor> clone() const override {
        return std::make_unique<ScaleStage>(*this);
    }

private:
    std::shared_ptr<std::atomic<uint64_t>> blocks_;
    float scale_ = 1.0f;
};

TEST(RenderSnapshotConcurrencyTest, EditsOnAirNeverSkipTheChain) {
    EngineRig rig("", /*clock_stopped=*/false);
    ASSERT_TRUE(rig.engine) << rig.error;
    studio::AudioEngine &e = *rig.engine;
    install_track(*e.decks->a(), make_track(48000 * 30, [](size_t f, float &l, float &r) {
        l = r = float(f % 200) / 400.0f;
    }));
    auto blocks = std::make_shared<std::atomic<uint64_t>>(0);
    {
        std::lock_guard lock(e.master_chain->mutex);
        e.master_chain->chain.add_processor(std::make_unique<ScaleStage>(blocks));
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> edits{0};
    std::thread commands([&] {
        for (uint64_t i = 0; !stop.load(); ++i) {
            {
                std::lock_guard lock(e.master_chain->mutex);
                (void)e.master_chain->chain.processor(0).set_param("scale",
                                                                   0.5f + float(i % 5) / 10.0f);
                if (i % 97 == 0)
                    e.master_chain->chain.add_processor(std::make_unique<ScaleStage>(blocks));
            }
            set_gains(e, 1.0f, float(i % 3) / 2.0f, 1.0f, float(i % 10) / 10.0f, uint8_t(i % 2));
            audio::PadSlot &pad = e.soundboard->slot(i % 4);
            pad.set_samples(
                make_track(500 + i % 100, [](size_t, float &l, float &r) { l = r = 0.01f; }),
                500 + i % 100);
            pad.looping = true;
            pad.playing = true;
            edits.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // hang bound: 100 periods at the device's pace, about a second.
    ASSERT_TRUE(wait_until([&] { return blocks->load() > 100; }, std::chrono::seconds(60)));
    for (int i = 0; i < 20; ++i) {
        for (float level : e.mixer->meter_levels())
            ASSERT_TRUE(std::isfinite(level));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    commands.join();
    EXPECT_GT(edits.load(), 0u);
    EXPECT_EQ(e.counters->master_chain_skips.load(), 0u);
}

} // namespace
} // namespace zorvi::test
