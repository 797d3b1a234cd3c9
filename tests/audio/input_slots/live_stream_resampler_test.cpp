// The stream converter: stereo at the engine rate is copied, other rates are interpolated, and
// a stream converted in blocks of any size gives the outputs of converting it whole.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/input_slots/live_stream_resampler.hpp"

namespace zorvi::audio {
namespace {

std::vector<float> ramp_frames(size_t frames, uint32_t channels) {
    std::vector<float> v(frames * channels);
    for (size_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            v[f * channels + c] = float(std::sin(0.01 * double(f) + c)) + 0.1f * float(c);
    return v;
}

TEST(LiveStreamResampler, BlocksJoinAsTheWholeStream) {
    struct Case {
        const char *name;
        uint32_t source, target, channels;
        std::vector<size_t> blocks; // sizes in frames, repeated
    } cases[] = {
        {"mono 44100 to 48000", 44100, 48000, 1, {1152, 7, 1, 480}},
        {"stereo 44100 to 48000", 44100, 48000, 2, {1152}},
        {"stereo 96000 to 48000", 96000, 48000, 2, {1000, 3}},
        {"six channels 48000 to 48000", 48000, 48000, 6, {960, 1}},
        {"mono 48000 to 48000", 48000, 48000, 1, {2, 5}},
    };
    const size_t total = 20000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = ramp_frames(total, c.channels);
        LiveStreamResampler whole(c.source, c.target);
        std::vector<float> expected;
        whole.process(input.data(), input.size(), c.channels, expected);

        LiveStreamResampler blocks(c.source, c.target);
        std::vector<float> got;
        size_t at = 0, k = 0;
        while (at < total) {
            const size_t n = std::min(c.blocks[k++ % c.blocks.size()], total - at);
            std::vector<float> out; // the caller clears its list between blocks
            blocks.process(input.data() + at * c.channels, n * c.channels, c.channels, out);
            got.insert(got.end(), out.begin(), out.end());
            at += n;
        }
        // Outputs that need the frame after the stream's last wait for more; the rest agree.
        ASSERT_LE(got.size(), expected.size());
        EXPECT_LE(expected.size() - got.size(), 2u * 3);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], expected[i], 1e-5) << "sample " << i;
        const double ratio = double(c.target) / c.source;
        EXPECT_NEAR(double(got.size() / 2), total * ratio, 3);
    }
}

TEST(LiveStreamResampler, ChannelsAndCopies) {
    // Mono gives equal left and right.
    LiveStreamResampler mono(44100, 48000);
    const auto in = ramp_frames(4410, 1);
    std::vector<float> out;
    mono.process(in.data(), in.size(), 1, out);
    for (size_t f = 0; f < out.size() / 2; ++f)
        ASSERT_EQ(out[2 * f], out[2 * f + 1]);
    EXPECT_NEAR(double(out.size() / 2), 4800, 2);

    // Stereo at the engine rate is appended unchanged and leaves the position alone.
    LiveStreamResampler copy(48000, 48000);
    const std::vector<float> stereo = {0.1f, 0.2f, 0.3f, 0.4f};
    std::vector<float> kept = {9};
    copy.process(stereo.data(), stereo.size(), 2, kept);
    EXPECT_EQ(kept, (std::vector<float>{9, 0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_FALSE(copy.has_last());

    // Zero channels count as one; an empty block does nothing.
    LiveStreamResampler zero(24000, 48000);
    std::vector<float> none;
    zero.process(stereo.data(), 0, 0, none);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(zero.has_last());
    zero.process(stereo.data(), 3, 0, none);
    EXPECT_EQ(none, (std::vector<float>{0.1f, 0.1f, 0.15f, 0.15f, 0.2f, 0.2f, 0.25f, 0.25f}));

    // A new source rate starts over.
    zero.reset(48000, 48000);
    EXPECT_EQ(zero.position(), 0.0);
    EXPECT_FALSE(zero.has_last());
    EXPECT_EQ(zero.source_rate(), 48000u);
}

} // namespace
} // namespace zorvi::audio
