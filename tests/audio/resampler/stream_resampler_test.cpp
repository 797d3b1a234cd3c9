#include "audio/resampler/resampler.hpp"
#include "audio/resampler/stream_resampler.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zorvi::audio {
namespace {

// Exactly representable values, spread over [-1, 1).
float stream_resampler_ramp_value(uint64_t n) {
    return static_cast<float>(static_cast<int>((n * 7919) % 2001) - 1000) / 1024.0f;
}

std::vector<float> one_pass(const std::vector<float> &in, uint32_t from, uint32_t to,
                            uint32_t channels) {
    DecodedAudio a;
    a.samples = in;
    a.sample_rate = from;
    a.channels = channels;
    auto out = resample_to_rate(std::move(a), to);
    EXPECT_TRUE(out.has_value()) << out.error().text();
    return out ? *out : std::vector<float>{};
}

bool stream_resampler_same_bits(const std::vector<float> &a, const std::vector<float> &b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TEST(StreamResampler, BlocksOfAnySizeGiveTheOnePassResult) {
    // Output frames whose taps straddle a block boundary, the first frames (left tap clamped)
    // and the last ones (right taps clamped, only known at the end) must all come out as one
    // pass over the whole input gives them; between blocks only a few frames stay held.
    struct Rates {
        uint32_t from, to;
    };
    const Rates rates[] = {{44100, 48000}, {48000, 44100}, {8000, 48000},
                           {96000, 44100}, {192000, 8000}, {48000, 48000}};
    struct Blocks {
        const char *name;
        std::vector<uint64_t> sizes; // repeated until the input runs out
    };
    const Blocks patterns[] = {
        {"one frame at a time", {1}},
        {"pairs", {2}},
        {"uneven, with empty blocks", {1, 0, 5, 2, 700, 0, 3}},
        {"decoder packets", {1152}},
        {"all at once", {1u << 20}},
    };
    const uint64_t lengths[] = {4099, 1, 2, 3, 4};
    for (const uint32_t channels : {2u, 1u, 6u})
        for (const auto &r : rates)
            for (const uint64_t frames : lengths) {
                if (r.from == r.to && channels <= 2)
                    continue; // not resampled: the decoded samples are the result
                std::vector<float> in(frames * channels);
                for (size_t i = 0; i < in.size(); ++i)
                    in[i] = stream_resampler_ramp_value(i);
                const std::vector<float> want = one_pass(in, r.from, r.to, channels);
                for (const auto &p : patterns) {
                    SCOPED_TRACE(std::to_string(channels) + " ch, " + std::to_string(r.from) +
                                 " -> " + std::to_string(r.to) + ", " + std::to_string(frames) +
                                 " frames, " + p.name);
                    StreamResampler s(r.from, r.to, channels);
                    s.reserve(frames / 2, frames); // a length declared short: the output grows
                    uint64_t given = 0;
                    for (size_t k = 0; given < frames; ++k) {
                        const uint64_t n = std::min(p.sizes[k % p.sizes.size()], frames - given);
                        s.pending().insert(s.pending().end(), in.begin() + given * channels,
                                           in.begin() + (given + n) * channels);
                        given += n;
                        s.advance();
                        ASSERT_EQ(s.frames_in(), given);
                        ASSERT_LE(s.pending().size(), 4u * channels) << "after " << given;
                    }
                    EXPECT_TRUE(stream_resampler_same_bits(s.finish(), want));
                }
            }
}

TEST(StreamResampler, WarmedOutputKeepsTheOnePassResult) {
    // An output large enough for the page warmer, whose pages are faulted in while the blocks
    // are written: declared at its length, declared short (the output grows and moves under the
    // warmer's range) and declared long. Every sample must come out as one pass gives it.
    const uint64_t frames = 3'000'000; // some 26 MB of output
    std::vector<float> in(frames * 2);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = stream_resampler_ramp_value(i);
    const std::vector<float> want = one_pass(in, 44100, 48000, 2);
    struct Case {
        const char *name;
        uint64_t reserved, declared;
    };
    const Case cases[] = {{"declared", frames, frames},
                          {"declared short", frames / 3, frames / 3},
                          {"reserved short, declared whole", frames / 3, frames},
                          {"declared long", 2 * frames, 2 * frames}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StreamResampler s(44100, 48000, 2);
        s.reserve(c.reserved, 2 * frames);
        s.warm(c.declared);
        for (uint64_t given = 0; given < frames;) {
            const uint64_t n = std::min<uint64_t>(1152, frames - given);
            s.pending().insert(s.pending().end(), in.begin() + given * 2,
                               in.begin() + (given + n) * 2);
            given += n;
            s.advance();
        }
        EXPECT_TRUE(stream_resampler_same_bits(s.finish(), want));
    }
}

TEST(StreamResampler, NothingInNothingOut) {
    StreamResampler s(44100, 48000, 2);
    s.reserve(44100, 44100);
    s.advance();
    EXPECT_TRUE(s.finish().empty());
}

} // namespace
} // namespace zorvi::audio
