// One render period of the cart wall.
#include <gtest/gtest.h>

#include "audio/soundboard/soundboard.hpp"

namespace zorvi::audio {
namespace {

void load(PadSlot &pad, std::vector<float> samples, bool looping, uint64_t position = 0) {
    pad.frames = samples.size() / 2;
    {
        std::lock_guard lock(pad.mutex);
        pad.samples = std::make_shared<const std::vector<float>>(std::move(samples));
    }
    pad.position = position;
    pad.looping = looping;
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
    load(wall.slot(0), {1, -1, 2, -2, 3, -3}, true, 1);
    std::vector<float> cart;
    wall.mix_period(cart, 5);
    EXPECT_EQ(cart, (std::vector<float>{2, -2, 3, -3, 1, -1, 2, -2, 3, -3}));
    EXPECT_EQ(wall.slot(0).position.load(), 3u);
    EXPECT_TRUE(wall.slot(0).playing.load());
}

TEST(SoundboardTest, OneShotPadStopsAtItsEndAndPadsSum) {
    Soundboard wall;
    wall.volume = 0.5f;
    load(wall.slot(3), {1, 1, 1, 1, 1, 1}, false);
    load(wall.slot(9), {2, 4, 2, 4, 2, 4, 2, 4, 2, 4}, true);
    wall.slot(9).gain = 2.0f;
    std::vector<float> cart(100, 9.0f);
    wall.mix_period(cart, 4);
    EXPECT_EQ(cart, (std::vector<float>{2.5f, 4.5f, 2.5f, 4.5f, 2.5f, 4.5f, 2, 4}));
    EXPECT_FALSE(wall.slot(3).playing.load());
    EXPECT_EQ(wall.slot(3).position.load(), 3u);
}

TEST(SoundboardTest, BusyOrIdlePadsAreSkipped) {
    Soundboard wall;
    load(wall.slot(0), {1, 1, 1, 1}, false);
    load(wall.slot(1), {1, 1, 1, 1}, false);
    wall.slot(1).playing = false;
    load(wall.slot(2), {1, 1}, true);
    wall.slot(2).frames = 0;
    std::vector<float> cart;
    {
        std::lock_guard busy(wall.slot(0).mutex);
        wall.mix_period(cart, 2);
    }
    EXPECT_EQ(cart, (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(wall.slot(0).position.load(), 0u);
    wall.mix_period(cart, 2);
    EXPECT_EQ(cart, (std::vector<float>{0.9f, 0.9f, 0.9f, 0.9f}));
}

} // namespace
} // namespace zorvi::audio
