/*
 * Checks Mp3Encoder by the bytes it returns and the log lines it writes. Generated samples go
 * through encode calls and a final flush, and the result is either parsed for its first frame
 * header or compared byte for byte with a second run. Such comparisons use a new encoder for each
 * run, because an encoder carries state from one block to the next. The tests also cover the
 * handle's life: absent at first, built by configure or by the first real block, and kept across a
 * flush.
 */
#include "audio/encoders/mp3/mp3_encoder.hpp"

#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace zorvi::audio {
namespace {

using Level = log::Level;

// The phase step assumes 48 kHz, so `hz` is the true pitch at that rate alone. The channels carry
// the same value.
std::vector<float> sine(size_t frames, int channels, double hz = 1000.0, float amp = 0.5f) {
    std::vector<float> out;
    for (size_t i = 0; i < frames; ++i) {
        float v =
            amp * static_cast<float>(std::sin(2 * std::numbers::pi * hz * double(i) / 48000.0));
        for (int c = 0; c < channels; ++c)
            out.push_back(v);
    }
    return out;
}

// Encodes in render-sized blocks and flushes.
std::vector<uint8_t> encode_all(Mp3Encoder &enc, const std::vector<float> &samples, int channels,
                                size_t block_frames = 480) {
    // The step is counted in values: 480 stereo frames are 960. The encoder holds audio back
    // between calls, so the bytes of flush belong to the stream as well.
    std::vector<uint8_t> out;
    size_t step = block_frames * channels;
    for (size_t i = 0; i < samples.size(); i += step) {
        size_t n = std::min(step, samples.size() - i);
        auto bytes = enc.encode(std::span<const float>(samples.data() + i, n));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    auto tail = enc.flush();
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

struct FrameHeader {
    uint32_t kbps = 0;
    uint32_t sample_rate = 0;
    bool mono = false;
};

// The first Layer III frame header in the stream (MPEG-1, or MPEG-2 / 2.5 at low rates).
std::optional<FrameHeader> first_frame(const std::vector<uint8_t> &mp3) {
    // Indexed by the header's four-bit bit-rate field. The zeros at both ends are the free-format
    // and the forbidden index, neither of which names a rate.
    static const uint32_t kbps_v1[] = {0,   32,  40,  48,  56,  64,  80,  96,
                                       112, 128, 160, 192, 224, 256, 320, 0};
    static const uint32_t kbps_v2[] = {0,  8,  16, 24,  32,  40,  48,  56,
                                       64, 80, 96, 112, 128, 144, 160, 0};
    static const uint32_t rates_v1[] = {44100, 48000, 32000, 0};
    for (size_t i = 0; i + 4 <= mp3.size(); ++i) {
        // The mask keeps the three remaining sync bits and the two layer bits. For 0xFB, 0xFB &
        // 0xE6 is 0xE2: sync set, layer code 01, which is Layer III.
        if (mp3[i] != 0xFF || (mp3[i + 1] & 0xE6) != 0xE2)
            continue;                        // sync and Layer III
        int version = (mp3[i + 1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        // Version code 1 is reserved, so these bytes are no real header and the scan goes on.
        if (version == 1)
            continue;
        // The lower versions halve and quarter the MPEG-1 rates: 48000 becomes 24000 and 12000.
        uint32_t divisor = version == 3 ? 1 : version == 2 ? 2 : 4;
        const uint32_t *kbps = version == 3 ? kbps_v1 : kbps_v2;
        // In MPEG-1 a third byte of 0x94 gives index 9, 128 kbps, and rate bits 01, 48000 Hz.
        // Channel mode 3 in the fourth byte means a single channel.
        return FrameHeader{kbps[mp3[i + 2] >> 4], rates_v1[(mp3[i + 2] >> 2) & 3] / divisor,
                           (mp3[i + 3] >> 6) == 3};
    }
    return std::nullopt;
}

TEST(mp3_encoder, bit_rate_is_raised_to_the_next_lame_step) {
    struct Case {
        uint32_t requested;
        uint32_t step;
    };
    // A request that is itself a step stays (256), while one above it moves up to the next (257
    // gives 320). Requests below the lowest step get 32.
    const Case cases[] = {{8, 32},    {32, 32},   {33, 40},   {56, 64},   {64, 64},  {100, 112},
                          {128, 128}, {225, 256}, {256, 256}, {257, 320}, {300, 320}};
    for (auto c : cases)
        EXPECT_EQ(mp3_bitrate_step(c.requested), c.step) << c.requested;
}

// Reads the rate from the encoded stream, so it covers the setting handed to LAME and not just the
// rounding helper.
TEST(mp3_encoder, stream_carries_the_stepped_bit_rate_in_its_frame_headers) {
    const uint32_t cases[][2] = {{8, 32}, {56, 64}, {100, 112}, {225, 256}, {257, 320}};
    auto input = sine(48000, 2);
    for (auto [requested, expected] : cases) {
        Mp3Encoder enc(requested, 3);
        enc.configure(48000, 2);
        auto mp3 = encode_all(enc, input, 2);
        auto header = first_frame(mp3);
        ASSERT_TRUE(header) << requested;
        EXPECT_EQ(header->kbps, expected) << requested;
        EXPECT_FALSE(header->mono);
    }
}

TEST(mp3_encoder, out_of_range_and_nan_samples_encode_like_their_clamped_values) {
    // The 48000 values are 24000 stereo frames, half a second of a constant level.
    auto encode_const = [](float v) {
        Mp3Encoder enc(128, 3);
        enc.configure(48000, 2);
        return encode_all(enc, std::vector<float>(48000, v), 2);
    };
    EXPECT_EQ(encode_const(1.5f), encode_const(1.0f));
    EXPECT_EQ(encode_const(-1.5f), encode_const(-1.0f));
    EXPECT_EQ(encode_const(std::numeric_limits<float>::quiet_NaN()), encode_const(0.0f));
}

// Five values are two stereo frames and one left over. Keeping that value for the next call would
// shift the channels of the audio that follows.
TEST(mp3_encoder, stereo_reads_whole_frames_and_ignores_a_trailing_value) {
    auto run = [](std::vector<float> block) {
        Mp3Encoder enc(128, 3);
        enc.configure(48000, 2);
        auto lead = sine(4800, 2);
        auto out = enc.encode(lead);
        auto more = enc.encode(block);
        out.insert(out.end(), more.begin(), more.end());
        // Audio after the block shows whether the block was read as whole frames.
        auto after = enc.encode(lead);
        out.insert(out.end(), after.begin(), after.end());
        auto tail = enc.flush();
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    EXPECT_EQ(run({0.1f, 0.2f, 0.3f, 0.4f, 0.9f}), run({0.1f, 0.2f, 0.3f, 0.4f}));
    // The control case: six values make a third frame, and the output must change, so the equality
    // above is not met by ignoring the block.
    EXPECT_NE(run({0.1f, 0.2f, 0.3f, 0.4f, 0.9f}), run({0.1f, 0.2f, 0.3f, 0.4f, 0.9f, 0.9f}));
}

TEST(mp3_encoder, small_inputs_and_channel_requests_are_reported) {
    log::CaptureSink logs;
    Mp3Encoder enc(128, 3);
    EXPECT_TRUE(enc.encode({}).empty());
    EXPECT_FALSE(enc.has_handle()); // an empty block builds nothing
    enc.configure(48000, 2);
    // One value is less than a stereo frame, so nothing is encoded and a warning gives the count
    // and the stride.
    const float one[] = {0.5f};
    EXPECT_TRUE(enc.encode(one).empty());
    EXPECT_TRUE(logs.contains(Level::Warn, "[mp3] input too small: 1 samples, stride 2",
                              "app_lib::audio::encoders::mp3::encoder"));

    enc.configure(48000, 6);
    EXPECT_TRUE(
        logs.contains(Level::Warn, "[mp3] requested 6 channels; clamping encoder input to stereo"));
    EXPECT_EQ(enc.channels(), 2);
    // Zero channels are raised to one, just as six were lowered to two.
    enc.configure(48000, 0);
    EXPECT_EQ(enc.channels(), 1);
}

TEST(mp3_encoder, mono_streams_are_marked_mono) {
    Mp3Encoder enc(64, 3);
    enc.configure(48000, 1);
    auto header = first_frame(encode_all(enc, sine(48000, 1), 1));
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->mono);
    EXPECT_EQ(header->kbps, 64u);
}

TEST(mp3_encoder, quality_above_nine_is_nine) {
    auto input = sine(24000, 2);
    Mp3Encoder nine(128, 9), twelve(128, 12);
    nine.configure(48000, 2);
    twelve.configure(48000, 2);
    EXPECT_EQ(encode_all(nine, input, 2), encode_all(twelve, input, 2));
}

TEST(mp3_encoder, flush_keeps_the_encoder_usable) {
    Mp3Encoder enc(128, 3);
    EXPECT_TRUE(enc.flush().empty()); // no handle yet
    enc.configure(48000, 2);
    // encode_all ends in a flush, so the second run works on a flushed encoder with no configure
    // in between.
    auto first = encode_all(enc, sine(9600, 2), 2);
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(enc.has_handle());
    auto second = encode_all(enc, sine(9600, 2), 2);
    EXPECT_FALSE(second.empty());
    ASSERT_TRUE(first_frame(second));
}

// Without configure the first block must still be encoded; the header shows that the fallback rate
// is 48000 Hz.
TEST(mp3_encoder, first_encode_builds_the_handle_when_never_configured) {
    Mp3Encoder enc(128, 3);
    auto out = encode_all(enc, sine(9600, 2), 2);
    EXPECT_TRUE(enc.has_handle());
    auto header = first_frame(out);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->sample_rate, 48000u);
}

} // namespace
} // namespace zorvi::audio
