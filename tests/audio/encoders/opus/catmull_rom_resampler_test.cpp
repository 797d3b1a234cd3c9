#include "audio/encoders/opus/catmull_rom_resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace zorvi::audio {
namespace {

// Feeds `input` in blocks of random whole-frame sizes (1 .. max_block frames).
std::vector<float> resample_in_blocks(CatmullRomResampler &r, const std::vector<float> &input,
                                      size_t channels, size_t max_block, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> size(1, max_block);
    std::vector<float> out;
    for (size_t at = 0; at < input.size();) {
        size_t n = std::min(size(rng) * channels, input.size() - at);
        r.process(std::span<const float>(input.data() + at, n), out);
        at += n;
    }
    return out;
}

TEST(catmull_rom_resampler, one_second_in_any_blocks_is_one_second_at_48k) {
    struct Case {
        uint32_t rate;
        size_t seconds;
        size_t max_block;
    };
    const Case cases[] = {
        {44100, 1, 4096}, {44100, 3, 37}, {44100, 2, 1}, {32000, 2, 999}, {88200, 1, 512}};
    for (const auto &c : cases) {
        CatmullRomResampler r;
        r.reset(c.rate, 2);
        std::vector<float> input(c.rate * c.seconds * 2, 0.25f);
        const auto out = resample_in_blocks(r, input, 2, c.max_block, c.rate + c.max_block);
        ASSERT_EQ(out.size() % 2, 0u);
        const double frames = static_cast<double>(out.size() / 2);
        EXPECT_NEAR(frames, 48000.0 * static_cast<double>(c.seconds), 2.0)
            << c.rate << " Hz in blocks up to " << c.max_block;
    }
}

// Where the read position falls on an input frame exactly, the output is that frame: the
// position runs on across block borders without skipping or repeating a frame.
TEST(catmull_rom_resampler, positions_on_input_frames_give_those_frames_across_blocks) {
    struct Case {
        uint32_t rate;
        size_t out_every; // every out_every-th output frame …
        size_t in_every;  // … is every in_every-th input frame
    };
    const Case cases[] = {{24000, 2, 1}, {12000, 4, 1}, {72000, 2, 3}, {96000, 1, 2}};
    for (const auto &c : cases) {
        CatmullRomResampler r;
        r.reset(c.rate, 2);
        std::vector<float> input;
        for (size_t i = 0; i < 20000; ++i) {
            input.push_back(static_cast<float>(i));
            input.push_back(-static_cast<float>(i));
        }
        const auto out = resample_in_blocks(r, input, 2, 53, c.rate);
        const size_t in_frames = input.size() / 2;
        const size_t expect = (in_frames * 48000 + c.rate - 1) / c.rate; // positions below the end
        ASSERT_EQ(out.size() / 2, expect) << c.rate;
        for (size_t j = 0; j * c.out_every < expect; ++j) {
            ASSERT_EQ(out[2 * j * c.out_every], input[2 * j * c.in_every]) << c.rate << " " << j;
            ASSERT_EQ(out[2 * j * c.out_every + 1], input[2 * j * c.in_every + 1])
                << c.rate << " " << j;
        }
    }
}

TEST(catmull_rom_resampler, half_way_values_are_the_catmull_rom_kernel) {
    // An impulse at frame 2, read at half-frame steps: the kernel is 9/16 at ±0.5 and -1/16
    // at ±1.5; the first frame stands in for the one before it.
    CatmullRomResampler r;
    r.reset(24000, 1);
    const std::vector<float> input = {0, 0, 1, 0, 0, 0, 0};
    std::vector<float> out;
    r.process(input, out);
    const std::vector<float> expect = {0,        -0.0625f, 0, 0.5625f, 1, 0.5625f, 0,
                                       -0.0625f, 0,        0, 0,       0, 0,       0};
    EXPECT_EQ(out, expect);
}

TEST(catmull_rom_resampler, a_block_without_a_whole_frame_changes_nothing) {
    std::vector<float> input;
    for (int i = 0; i < 4410; ++i) {
        float v = std::sin(static_cast<float>(i) * 0.1f);
        input.push_back(v);
        input.push_back(-v);
    }
    const std::span<const float> all(input);
    CatmullRomResampler plain, interrupted;
    plain.reset(44100, 2);
    interrupted.reset(44100, 2);
    std::vector<float> a, b;
    plain.process(all.first(2000), a);
    plain.process(all.subspan(2000), a);
    interrupted.process(all.first(2000), b);
    const size_t before = b.size();
    const float one[] = {0.9f};
    interrupted.process(one, b);
    interrupted.process({}, b);
    EXPECT_EQ(b.size(), before);
    interrupted.process(all.subspan(2000), b);
    EXPECT_EQ(a, b);
}

} // namespace
} // namespace zorvi::audio
