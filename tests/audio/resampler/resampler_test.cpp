#include "audio/resampler/resampler.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace zorvi::audio {
namespace {

DecodedAudio make_audio(std::vector<float> samples, uint32_t rate, uint32_t channels) {
    DecodedAudio a;
    a.samples = std::move(samples);
    a.sample_rate = rate;
    a.channels = channels;
    return a;
}

// Exactly representable values, spread over [-1, 1).
float ramp_value(uint64_t n) {
    return static_cast<float>(static_cast<int>((n * 7919) % 2001) - 1000) / 1024.0f;
}

uint64_t fnv1a_bits(const std::vector<float> &v, size_t offset, size_t stride) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = offset; i < v.size(); i += stride) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v[i], 4);
        for (int b = 0; b < 4; ++b)
            h = (h ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
    }
    return h;
}

TEST(Resampler, OutputFrameCounts) {
    struct Case {
        const char *name;
        size_t samples;
        uint32_t channels;
        uint32_t from;
        uint32_t to;
        size_t frames;
    };
    const Case cases[] = {
        {"44100 -> 48000, one second", 44100 * 2, 2, 44100, 48000, 48001},
        {"48000 -> 44100, one second", 48000 * 2, 2, 48000, 44100, 44100},
        {"48000 -> 44100, 100 frames", 100 * 2, 2, 48000, 44100, 92},
        {"3 samples of stereo: one whole frame", 3, 2, 48000, 44100, 1},
        {"1 sample of stereo: nothing", 1, 2, 48000, 44100, 0},
        {"no channels", 10, 0, 48000, 44100, 0},
        {"mono at the engine rate", 10, 1, 48000, 48000, 10},
        {"six channels at the engine rate", 60, 6, 48000, 48000, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> in(c.samples);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = ramp_value(i);
        auto out = resample_to_rate(make_audio(in, c.from, c.channels), c.to);
        ASSERT_TRUE(out.has_value()) << out.error().text();
        EXPECT_EQ(out->size(), c.frames * 2);
    }
}

TEST(Resampler, InvalidRates) {
    struct Case {
        uint32_t from;
        uint32_t to;
        const char *text;
    };
    const Case cases[] = {
        {0, 48000,
         "Invalid audio stream for resampling: sample_rate=0, target_rate=48000, channels=2"},
        {44100, 0,
         "Invalid audio stream for resampling: sample_rate=44100, target_rate=0, channels=2"},
    };
    for (const auto &c : cases) {
        auto out = resample_to_rate(make_audio({0.1f, 0.2f, 0.3f, 0.4f}, c.from, 2), c.to);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().text(), c.text);
    }
    // Too short to hold a frame: empty, whatever the rates.
    auto empty = resample_to_rate(make_audio({0.1f}, 0, 2), 48000);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(Resampler, SameRateKeepsSamples) {
    std::vector<float> stereo = {0.1f, -0.2f, 0.3f, -0.4f, 1e-30f, -1e-30f};
    auto s = resample_to_rate(make_audio(stereo, 48000, 2), 48000);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s, stereo);

    auto m = resample_to_rate(make_audio({0.5f, -0.25f, 0.125f}, 44100, 1), 44100);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*m, (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f, 0.125f, 0.125f}));

    // Six channels go through the interpolation, which lands on the input frames.
    std::vector<float> six;
    for (int f = 0; f < 5; ++f)
        for (int c = 0; c < 6; ++c)
            six.push_back(static_cast<float>(f * 10 + c) / 64.0f);
    auto x = resample_to_rate(make_audio(six, 48000, 6), 48000);
    ASSERT_TRUE(x.has_value());
    ASSERT_EQ(x->size(), 10u);
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ((*x)[2 * f], six[6 * f]);
        EXPECT_EQ((*x)[2 * f + 1], six[6 * f + 1]);
    }
}

TEST(Resampler, SameRateReusesTheDecodedBuffer) {
    // A long track must not be held twice: at the engine rate the decoded samples become the
    // result without a copy, and at another rate the input is freed once the output is made.
    struct Case {
        const char *name;
        uint32_t channels;
        uint32_t from;
        bool same_buffer;
    };
    const Case cases[] = {
        {"stereo at the engine rate", 2, 48000, true},
        {"mono at the engine rate, widened in place", 1, 48000, true},
        {"stereo from 44100", 2, 44100, false},
        {"six channels at the engine rate", 6, 48000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t frames = 4096;
        std::vector<float> in(frames * c.channels);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = ramp_value(i);
        const std::vector<float> kept = in;
        in.reserve(frames * 2); // room for mono to widen into
        const float *buffer = in.data();
        DecodedAudio audio = make_audio(std::move(in), c.from, c.channels);
        auto out = resample_to_rate(std::move(audio), 48000);
        ASSERT_TRUE(out.has_value()) << out.error().text();
        EXPECT_EQ(out->data() == buffer, c.same_buffer);
        EXPECT_EQ(audio.samples.capacity(), 0u) << "the input is given up";
        if (c.from == 48000)
            for (size_t f = 0; f < frames; ++f) {
                ASSERT_EQ((*out)[2 * f], kept[f * c.channels]) << "frame " << f;
                ASSERT_EQ((*out)[2 * f + 1], kept[f * c.channels + (c.channels > 1)])
                    << "frame " << f;
            }
    }
}

TEST(Resampler, HandComputedRamp) {
    // Mono 0, 1, 2, 3 doubled in rate: interior points follow the line, the edges use clamped taps.
    auto out = resample_to_rate(make_audio({0.0f, 1.0f, 2.0f, 3.0f}, 1, 1), 2);
    ASSERT_TRUE(out.has_value());
    const std::vector<float> left = {0.0f, 0.4375f, 1.0f, 1.5f, 2.0f, 2.5625f, 3.0f, 3.0625f};
    ASSERT_EQ(out->size(), left.size() * 2);
    for (size_t i = 0; i < left.size(); ++i) {
        EXPECT_EQ((*out)[2 * i], left[i]) << "frame " << i;
        EXPECT_EQ((*out)[2 * i + 1], left[i]) << "frame " << i;
    }
}

TEST(Resampler, BitExactOverOneSecond) {
    // Golden values from an independent single-precision evaluation of the same polynomial with
    // an accumulated position; a different evaluation order or a multiplied position changes
    // hundreds of samples.
    std::vector<float> in;
    for (uint64_t n = 0; n < 44100; ++n) {
        in.push_back(ramp_value(n));
        in.push_back(-ramp_value(n));
    }
    auto out = resample_to_rate(make_audio(in, 44100, 2), 48000);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 48001u * 2);
    EXPECT_EQ((*out)[0], in[0]);
    EXPECT_EQ((*out)[2 * 1], 0x1.9b90e8p-1f);
    EXPECT_EQ((*out)[2 * 2], 0x1.b1782ap-1f);
    EXPECT_EQ((*out)[2 * 3], 0x1.7f5cp-1f);
    EXPECT_EQ((*out)[2 * 48000], 0x1.cbp-2f);
    EXPECT_EQ(fnv1a_bits(*out, 0, 2), 0x560a35729ef93065ull);
    for (size_t j = 0; j < 48001; ++j)
        ASSERT_EQ((*out)[2 * j + 1], -(*out)[2 * j]) << "frame " << j;
}

TEST(Resampler, EveryLayoutMatchesTheStereoResult) {
    // Mono and many-channel input take other strides through the taps than stereo; with the
    // same first two channels they must give the stereo result bit for bit, edges included.
    const uint64_t frames = 4099; // odd, so a frame is left over after the pairs
    std::vector<float> stereo;
    for (uint64_t n = 0; n < frames; ++n) {
        stereo.push_back(ramp_value(n));
        stereo.push_back(ramp_value(n + 977));
    }
    auto want = resample_to_rate(make_audio(stereo, 44100, 2), 48000);
    ASSERT_TRUE(want.has_value());
    struct Case {
        const char *name;
        uint32_t channels;
    };
    const Case cases[] = {{"mono", 1}, {"three channels", 3}, {"six channels", 6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> in;
        for (uint64_t n = 0; n < frames; ++n)
            for (uint32_t k = 0; k < c.channels; ++k)
                in.push_back(k < 2 ? stereo[2 * n + k] : 0.75f);
        auto got = resample_to_rate(make_audio(in, 44100, c.channels), 48000);
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), want->size());
        for (size_t j = 0; j < want->size() / 2; ++j) {
            ASSERT_EQ((*got)[2 * j], (*want)[2 * j]) << "frame " << j;
            ASSERT_EQ((*got)[2 * j + 1], (*want)[2 * j + (c.channels == 1 ? 0 : 1)])
                << "frame " << j;
        }
    }
}

} // namespace
} // namespace zorvi::audio
