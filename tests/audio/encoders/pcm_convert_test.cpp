// The two float-to-integer conversions every encoder and recorder shares.
#include "audio/encoders/pcm_convert.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace zorvi::audio {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Both signs scale by 32767 and the fraction is cut off, not rounded: 0.99999 * 32767 is about
// 32766.67 and gives 32766. Infinities land on the end values like any other input past full
// scale, and NaN becomes silence.
TEST(pcm_convert, float_to_pcm16_clamps_scales_and_truncates_toward_zero) {
    struct Case {
        float in;
        int16_t out;
    };
    // clang-format off
    const Case cases[] = {
        {1.0f, 32767},
        {-1.0f, -32767}, // never -32768
        {2.0f, 32767},
        {-1.5f, -32767},
        {kInf, 32767},
        {-kInf, -32767},
        {kNaN, 0},
        {0.0f, 0},
        {0.99999f, 32766},
        {0.5f, 16383},
        {-0.5f, -16383}, // 16383.5 either way
        {1e-6f, 0},
        {-1e-6f, 0},
    };
    // clang-format on
    for (auto c : cases)
        EXPECT_EQ(float_to_pcm16(c.in), c.out) << c.in;
}

// Full scale is 2^(bits - 1) - 1, so at 24 bits 0.5 becomes 4194303.5 and is cut to 4194303. At 32
// bits the scale is 2^31 as a float, so -1.0 reaches the lowest int32_t, unlike the shallower
// depths.
TEST(pcm_convert, float_to_pcm_int_scales_to_the_depth_and_saturates) {
    struct Case {
        float in;
        uint32_t bits;
        int32_t out;
    };
    const Case cases[] = {
        {1.0f, 24, 8388607},
        {-1.0f, 24, -8388607},
        {1.5f, 24, 8388607},
        {0.5f, 24, 4194303},
        {-0.5f, 24, -4194303},
        {kNaN, 24, 0},
        {1.0f, 16, 32767},
        {-1.0f, 16, -32767},
        {0.99999f, 16, 32766},
        {1.0f, 8, 127},
        // 2^31 - 1 rounds up to 2^31 as a float: the result saturates instead of wrapping.
        {1.0f, 32, std::numeric_limits<int32_t>::max()},
        {-1.0f, 32, std::numeric_limits<int32_t>::min()},
    };
    for (auto c : cases)
        EXPECT_EQ(float_to_pcm_int(c.in, c.bits), c.out) << c.in << " at " << c.bits << " bits";
}

TEST(pcm_convert, run_forms_and_depths_agree_with_the_single_sample_forms) {
    // The sweep below cannot produce NaN or infinities, so they go in by hand.
    std::vector<float> in = {kNaN, kInf, -kInf, 1.0f, -1.0f};
    // 1/4096 is a power of two, so the steps add up without rounding error and hit -1, 0 and 1
    // exactly. The quarter beyond each end covers clamping.
    for (float x = -1.25f; x <= 1.25f; x += 1.0f / 4096)
        in.push_back(x);
    // The run form writes through a plain pointer, so the buffer needs its full size beforehand.
    std::vector<int16_t> pcm16(in.size());
    floats_to_pcm16(in, pcm16.data());
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(pcm16[i], float_to_pcm16(in[i])) << in[i];
        // Ties the two conversions together: 16 bits through the general one must equal the
        // dedicated one.
        EXPECT_EQ(float_to_pcm_int(in[i], 16), float_to_pcm16(in[i])) << in[i];
    }
    for (uint32_t bits : {8u, 16u, 24u, 32u}) {
        std::vector<int32_t> out(in.size());
        floats_to_pcm_int(in, bits, out.data());
        for (std::size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(out[i], float_to_pcm_int(in[i], bits)) << in[i] << " at " << bits << " bits";
    }
}

} // namespace
} // namespace zorvi::audio
