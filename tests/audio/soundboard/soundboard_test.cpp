// One render period of the cart wall.
#include <gtest/gtest.h>

#include <limits>

#include "audio/soundboard/soundboard.hpp"

namespace zorvi::audio {
namespace {

void load(PadSlot &pad, std::vector<float> samples, bool looping, uint64_t position = 0) {
    // Taken before the vector is moved from below; interleaved stereo has two samples a frame.
    const uint64_t frames = samples.size() / 2;
    pad.set_samples(std::make_shared<const std::vector<float>>(std::move(samples)), frames);
    pad.position = position;
    pad.looping = looping;
    // Set last, once the samples and the position are in place.
    pad.playing = true;
}

TEST(SoundboardTest, Defaults) {
    Soundboard wall;
    EXPECT_EQ(wall.slots().size(), 32u);
    EXPECT_EQ(wall.volume.load(), 0.9f);
    EXPECT_EQ(wall.sample_rate.load(), 48000u);
    EXPECT_EQ(wall.slot(31).gain.load(), 1.0f);
    EXPECT_FALSE(wall.slot(0).playing.load());
}

TEST(SoundboardTest, LoopingPadWrapsWithoutAGap) {
    Soundboard wall;
    wall.volume = 1.0f;
    // Starts at frame 1 of 3, so five frames play as 1, 2, 0, 1, 2.
    load(wall.slot(0), {1, -1, 2, -2, 3, -3}, true, 1);
    std::vector<float> cart;
    wall.mix_period(cart, 5);
    EXPECT_EQ(cart, (std::vector<float>{2, -2, 3, -3, 1, -1, 2, -2, 3, -3}));
    // The position rests at the length, 3, and not at 0: the wrap happens when the next frame is
    // needed.
    EXPECT_EQ(wall.slot(0).position.load(), 3u);
    EXPECT_TRUE(wall.slot(0).playing.load());
}

TEST(SoundboardTest, OneShotPadStopsAtItsEndAndPadsSum) {
    Soundboard wall;
    wall.volume = 0.5f;
    load(wall.slot(3), {1, 1, 1, 1, 1, 1}, false);
    load(wall.slot(9), {2, 4, 2, 4, 2, 4, 2, 4, 2, 4}, true);
    wall.slot(9).gain = 2.0f;
    // Longer than the period and filled with 9, so the mix must both resize it and overwrite what
    // it held.
    std::vector<float> cart(100, 9.0f);
    wall.mix_period(cart, 4);
    // Slot 3 gives 1 * 0.5 = 0.5; slot 9 gives 2 * 2 * 0.5 = 2 on the left and 4 on the right. The
    // fourth frame has slot 9 alone.
    EXPECT_EQ(cart, (std::vector<float>{2.5f, 4.5f, 2.5f, 4.5f, 2.5f, 4.5f, 2, 4}));
    EXPECT_FALSE(wall.slot(3).playing.load());
    EXPECT_EQ(wall.slot(3).position.load(), 3u);
}

TEST(SoundboardTest, IdlePadsAreSkipped) {
    Soundboard wall;
    load(wall.slot(0), {1, 1, 1, 1}, false);
    wall.slot(0).playing = false;
    load(wall.slot(1), {1, 1}, true);
    // A looping pad of zero frames has nothing to wrap to, so it must be skipped.
    wall.slot(1).set_samples(wall.slot(1).buffer.snapshot()->samples, 0);
    load(wall.slot(2), {1, 1, 1, 1}, false);
    // A frame count without samples must not be read.
    wall.slot(2).set_samples(nullptr, 2);
    std::vector<float> cart;
    wall.mix_period(cart, 2);
    EXPECT_EQ(cart, (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(wall.slot(0).position.load(), 0u);
    wall.slot(0).playing = true;
    wall.mix_period(cart, 2);
    // Slot 0 alone, at the default volume 0.9; the other two are still marked playing but add
    // nothing.
    EXPECT_EQ(cart, (std::vector<float>{0.9f, 0.9f, 0.9f, 0.9f}));
}

TEST(SoundboardTest, NonFiniteSamplesPlayAsSilenceAndAreReported) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Soundboard wall;
    wall.volume = 1.0f;
    load(wall.slot(4), {nan, 1, 2, -inf, 3, 3}, false);
    load(wall.slot(5), {0.5f, 0.5f}, true);
    PadMixReport report;
    report.non_finite.fill(7); // stale counts of an earlier period are cleared
    std::vector<float> cart;
    wall.mix_period(cart, 3, &report);
    EXPECT_EQ(cart, (std::vector<float>{0.5f, 1.5f, 2.5f, 0.5f, 3.5f, 3.5f}));
    EXPECT_EQ(report.non_finite[4], 2u);
    EXPECT_EQ(report.non_finite[5], 0u);
    EXPECT_EQ(report.non_finite[0], 0u);
    auto published = wall.slot(4).buffer.snapshot();
    // Names the buffer that the count belongs to, by address; the snapshot keeps that buffer alive
    // for the comparison.
    EXPECT_EQ(report.source[4], published->samples.get());
    EXPECT_EQ(published->non_finite, 2u);
    EXPECT_EQ((*published->samples)[0], 0.0f);
}

} // namespace
} // namespace zorvi::audio
