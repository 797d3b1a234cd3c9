// The mixing graph's constants, ramps and meters.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/graph/audio_graph.hpp"
#include "audio/graph/meter_strip.hpp"

namespace zorvi::audio {
namespace {

struct RateCase {
    uint32_t rate;
    size_t window;
    int32_t hold;
    float ramp_step;
};

class GraphConstantsTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(GraphConstantsTest, DerivedFromTheRate) {
    const RateCase &c = GetParam();
    MeterStrip strip(c.rate);
    EXPECT_EQ(strip.window_size(), c.window);
    EXPECT_EQ(strip.hold_frames(), c.hold);
    EXPECT_EQ(AudioGraph(c.rate, 2).ramp_step(), c.ramp_step);
    EXPECT_EQ(strip.decay(), float(std::pow(0.01, 1.0 / (double(c.rate) * 0.5))));
}

INSTANTIATE_TEST_SUITE_P(Rates, GraphConstantsTest,
                         ::testing::Values(RateCase{48000, 14400, 96000, 1.0f / 480.0f},
                                           RateCase{44100, 13230, 88200, 1.0f / 441.0f},
                                           RateCase{100, 64, 200, 1.0f}));

TEST(MeterStripTest, DecayAt48000) {
    EXPECT_NEAR(MeterStrip(48000).decay(), 0.9998081f, 1e-7f);
}

TEST(AudioGraphTest, GainFallsLinearlyToZeroIn480Frames) {
    AudioGraph graph(48000, 2);
    graph.set_crossfader(0.0f);
    graph.set_targets(1.0f, 0.0f, 1.0f); // deck A gain 1 -> 0
    std::vector<float> deck(2 * 600, 1.0f), out(2 * 600);
    graph.mix(deck, {}, {}, {}, out);
    EXPECT_NEAR(out[0], 1.0f - 1.0f / 480.0f, 1e-6f);
    for (size_t k = 1; k < 479; ++k)
        ASSERT_NEAR(out[2 * (k - 1)] - out[2 * k], 1.0f / 480.0f, 1e-6f) << k;
    EXPECT_GT(out[2 * 478], 0.0f);
    EXPECT_EQ(out[2 * 479], 0.0f);
    EXPECT_EQ(graph.deck_a_gain(), 0.0f);
}

TEST(AudioGraphTest, ShortOutputWritesNothingButFinalizesStrips) {
    AudioGraph graph(48000, 2);
    std::vector<float> deck(2 * 480, 0.5f), out(2 * 480);
    graph.set_crossfader(0.0f);
    graph.mix(deck, {}, {}, {}, out);
    float held = graph.snapshot()[6];
    EXPECT_EQ(held, 0.5f);
    std::vector<float> tiny(1, 7.0f);
    graph.mix(deck, {}, {}, {}, tiny);
    EXPECT_EQ(tiny[0], 7.0f);
    EXPECT_EQ(graph.snapshot()[0], 0.0f); // no frame this period
    EXPECT_EQ(graph.snapshot()[6], held); // held peak neither counts down nor falls
}

TEST(AudioGraphTest, InputAndCartBypassDeckGainsAndCrossfader) {
    AudioGraph graph(48000, 2);
    graph.set_crossfader(1.0f);
    graph.set_curve(0);
    graph.set_targets(1.0f, 0.0f, 0.0f);
    std::vector<float> input(2 * 960, 0.25f), cart(2 * 960, 0.125f), out(2 * 960);
    graph.mix({}, {}, input, cart, out);
    EXPECT_EQ(out[2 * 959], 0.375f);
    EXPECT_EQ(out[2 * 959 + 1], 0.375f);
}

TEST(SoftClipTest, Values) {
    struct Case {
        float in, out;
    } cases[] = {{1.0f, 1.0f}, {2.0f, 1.5f}, {3.0f, 1.4f}, {-2.0f, -1.5f}, {0.5f, 0.5f}};
    for (auto c : cases)
        EXPECT_EQ(soft_clip(c.in), c.out) << c.in;
}

TEST(MeterStripTest, PeakHoldsThenFallsAndRmsLeavesTheWindow) {
    MeterStrip strip(48000);
    strip.push(1.0f);
    for (int i = 0; i < 479; ++i)
        strip.push(0.0f);
    strip.finalize(480);
    EXPECT_EQ(strip.level_out(), 1.0f);
    EXPECT_EQ(strip.held_out(), 1.0f);
    EXPECT_NEAR(strip.rms_out(), std::sqrt(1.0 / 14400.0), 1e-7);
    auto silent_period = [&] {
        for (int i = 0; i < 480; ++i)
            strip.push(0.0f);
        strip.finalize(480);
    };
    silent_period();
    EXPECT_EQ(strip.level_out(), 0.0f);
    // 96000 frames of hold: 200 periods in all, the first one included.
    for (int p = 2; p < 200; ++p)
        silent_period();
    EXPECT_EQ(strip.held_out(), 1.0f);
    silent_period();
    EXPECT_EQ(strip.held_out(), std::pow(strip.decay(), 480.0f));
    EXPECT_EQ(strip.rms_out(), 0.0f);
    for (int p = 0; p < 160; ++p)
        silent_period();
    EXPECT_EQ(strip.held_out(), 0.0f);
}

} // namespace
} // namespace zorvi::audio
