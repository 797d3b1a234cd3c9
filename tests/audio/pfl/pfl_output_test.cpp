// The cue mix, the ring's priming, skipping and re-priming, and the callback's busy-lock path.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "audio/pfl/pfl_output.hpp"

namespace zorvi::audio {
namespace {

// One frame is mixed per case, so `want` must hold exactly `channels` samples; its size also sets
// the length of the output buffer.
struct MixCase {
    const char *name;
    PflMix mix;
    std::vector<float> cue; // one frame: A L/R, B L/R, programme L/R
    uint16_t channels;
    std::vector<float> want;
};

TEST(PflMix, CueFramesBecomeDeviceFrames) {
    // Split cue takes the left samples only: 0.5 * 0.8 = 0.4 on the left and the programme's 0.3
    // on the right. Clamping follows the volume: (0.5 + 0.25) * 2 = 1.5 becomes 1.0. Mono averages
    // last: 0.9 * 2 is clamped to 1.0, 0.1 * 2 = 0.2, and their mean is 0.6.
    const MixCase cases[] = {
        {"deck A at 0.8",
         {true, false, false, 0.8f},
         {0.5f, -0.25f, 0.9f, 0.9f, 0.7f, 0.7f},
         2,
         {0.4f, -0.2f}},
        {"deck B alone",
         {false, true, false, 1.0f},
         {0.5f, 0.5f, 0.1f, -0.3f, 0.7f, 0.7f},
         2,
         {0.1f, -0.3f}},
        {"both decks sum",
         {true, true, false, 0.5f},
         {0.4f, 0.2f, 0.2f, -0.6f, 0, 0},
         2,
         {0.3f, -0.2f}},
        {"split cue: programme right, unscaled",
         {true, false, true, 0.8f},
         {0.5f, -0.25f, 0, 0, 0.3f, -0.9f},
         2,
         {0.4f, 0.3f}},
        {"clamped after the volume",
         {true, true, false, 2.0f},
         {0.5f, -0.5f, 0.25f, -0.5f, 0, 0},
         2,
         {1.0f, -1.0f}},
        {"mono: mean after clamping",
         {true, false, false, 2.0f},
         {0.9f, 0.1f, 0, 0, 0, 0},
         1,
         {0.6f}},
        {"mono with split cue", {true, false, true, 1.0f}, {0.5f, 0.5f, 0, 0, -0.1f, 0}, 1, {0.2f}},
        {"four channels: L, R, silence",
         {true, false, false, 1.0f},
         {0.25f, -0.5f, 0, 0, 0, 0},
         4,
         {0.25f, -0.5f, 0.0f, 0.0f}},
    };
    for (const auto &c : cases) {
        // 9.0 lies outside the clamped range, so a sample the mix fails to write cannot pass.
        std::vector<float> out(c.want.size(), 9.0f);
        mix_pfl_frames(c.cue.data(), 1, c.mix, out.data(), c.channels);
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_FLOAT_EQ(out[i], c.want[i]) << c.name << " sample " << i;
    }
}

// A ring state with deck A cued at volume 1; frame k of the producer carries k as deck A's
// left sample, so the popped order is visible in the output.
struct PflOutputRig {
    std::shared_ptr<PflState> pfl = PflState::create();
    // Declared after `pfl`, because members are initialised in declaration order and this one
    // reads it.
    PflCallbackState cb{pfl, 2};
    // Numbering starts at 1 so that 0 in a period can only mean silence.
    float next = 1.0f;
    PflOutputRig() {
        // A new state has no ring, and push() dereferences it.
        pfl->replace_ring();
        pfl->deck_a_flag = true;
        pfl->pfl_volume = 1.0f;
    }
    void push(size_t frames) {
        for (size_t i = 0; i < frames; ++i, next += 1.0f) {
            // The division keeps frame numbers far below the clamp at 1.0: frame 40 travels as
            // 0.0004.
            float f[kPflFrameSamples] = {next / 100000.0f, 0, 0, 0, 0, 0};
            pfl->ring->push(f, kPflFrameSamples);
        }
    }
    // One period of `frames`: deck A's left samples, scaled back to frame numbers.
    std::vector<int> period(size_t frames) {
        std::vector<float> out(frames * 2, 9.0f);
        pfl_render_callback(cb, out.data(), out.size());
        std::vector<int> left;
        for (size_t i = 0; i < frames; ++i)
            left.push_back(int(out[2 * i] * 100000.0f + 0.5f));
        return left;
    }
};

// With periods of 4 the threshold is 8 frames. The silent period at 7 takes nothing from the ring,
// so playing still starts at frame 1.
TEST(PflCallback, PrimesToTwoPeriodsThenPlaysInOrder) {
    PflOutputRig r;
    r.push(7);
    EXPECT_EQ(r.period(4), std::vector<int>({0, 0, 0, 0})) << "under two periods: silence";
    r.push(1);
    EXPECT_EQ(r.period(4), std::vector<int>({1, 2, 3, 4}));
    EXPECT_EQ(r.period(4), std::vector<int>({5, 6, 7, 8}));
}

TEST(PflCallback, RunningDryEndsInSilenceAndPrimesAgain) {
    PflOutputRig r;
    r.push(10);
    EXPECT_EQ(r.period(4), std::vector<int>({1, 2, 3, 4}));
    EXPECT_EQ(r.period(4), std::vector<int>({5, 6, 7, 8}));
    // Only two frames are left: they are played, the rest of the period is zeroed, and the ring
    // must reach 8 frames again.
    EXPECT_EQ(r.period(4), std::vector<int>({9, 10, 0, 0}));
    r.push(5); // 11..15: still under two periods
    EXPECT_EQ(r.period(4), std::vector<int>({0, 0, 0, 0}));
    r.push(3);
    EXPECT_EQ(r.period(4), std::vector<int>({11, 12, 13, 14}));
}

TEST(PflCallback, SkipsTheOldestBeyondEightPeriods) {
    PflOutputRig r;
    r.push(40); // 10 periods of 4
    // Eight periods are 32 frames, so the oldest 8 of the 40 are dropped and frame 9 comes first.
    EXPECT_EQ(r.period(4), std::vector<int>({9, 10, 11, 12}));
    EXPECT_EQ(r.period(4), std::vector<int>({13, 14, 15, 16}));
}

TEST(PflCallback, CueFlagsOffStillConsume) {
    PflOutputRig r;
    r.push(12);
    r.pfl->deck_a_flag = false;
    // The muted period still uses up frames 1 to 4, so a cue switched on later is not behind.
    EXPECT_EQ(r.period(4), std::vector<int>({0, 0, 0, 0}));
    r.pfl->deck_a_flag = true;
    EXPECT_EQ(r.period(4), std::vector<int>({5, 6, 7, 8}));
}

TEST(PflCallback, SilentWithoutRingOrWhileTheOtherCallbackPops) {
    auto pfl = PflState::create();
    pfl->deck_a_flag = true;
    PflCallbackState cb{pfl, 2};
    std::vector<float> out(8, 9.0f);
    pfl_render_callback(cb, out.data(), out.size());
    EXPECT_EQ(out, std::vector<float>(8, 0.0f)) << "no ring yet";

    PflOutputRig r;
    r.push(16);
    {
        // The test holds the lock on the callback's own thread, so the callback must give up at
        // once instead of waiting for it.
        std::lock_guard busy(r.pfl->pop_mutex);
        EXPECT_EQ(r.period(4), std::vector<int>({0, 0, 0, 0}));
    }
    EXPECT_EQ(r.period(4), std::vector<int>({1, 2, 3, 4})) << "nothing was lost";
}

TEST(PflCallback, ShorterThanOneFrameIsLeftAlone) {
    PflOutputRig r;
    r.push(16);
    // Three samples are less than one frame of four channels; the buffer keeps its 9.0 and is not
    // even zeroed.
    PflCallbackState four{r.pfl, 4};
    std::vector<float> out(3, 9.0f);
    pfl_render_callback(four, out.data(), out.size());
    EXPECT_EQ(out, std::vector<float>(3, 9.0f));
}

} // namespace
} // namespace zorvi::audio
