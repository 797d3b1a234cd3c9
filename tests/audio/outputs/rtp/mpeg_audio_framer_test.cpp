// How an MPEG audio stream is cut into RTP payloads: whole frames grouped up to the payload
// size, fragments with their offsets for a frame larger than that, frames cut between calls,
// and a 90 kHz clock that keeps the exact remainder over any number of frames.
#include "audio/outputs/rtp/mpeg_audio_framer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zorvi::audio {
namespace {

// The header indices of a frame together with the values they stand for. They must agree, because
// frame() writes the indices while the tests compute durations from samples and rate.
struct FrameKind {
    bool mpeg1;
    unsigned kbps_index, rate_index;
    uint32_t samples, rate;
    size_t length; // without padding
};

// MPEG 1 Layer III at 128 kbps: 417 bytes at 44100 Hz, 384 at 48000; 320 kbps at 32000 Hz:
// 1440; MPEG 2 at 64 kbps and 22050 Hz: 208 bytes of 576 samples.
constexpr FrameKind k44{true, 9, 0, 1152, 44100, 417};
// 144 * 128000 / 48000 is exactly 384, while 144 * 128000 / 44100 is 417.96 and is rounded down to
// 417.
constexpr FrameKind k48{true, 9, 1, 1152, 48000, 384};
// 144 * 320000 / 32000 = 1440 bytes, the one kind here that exceeds the smaller payload sizes by
// itself.
constexpr FrameKind k32wide{true, 14, 2, 1152, 32000, 1440};
// An MPEG 2 frame has half the samples, so its length is 72 * 64000 / 22050 = 208.98, rounded
// down.
constexpr FrameKind k22{false, 8, 0, 576, 22050, 208};

// Builds a frame whose real length matches its header, since the next frame is looked for where
// the header says this one ends. For k44 the third byte is 0x90, or 0x92 with padding, which also
// makes the frame 418 bytes long. Different fill values tell the frames apart.
std::vector<uint8_t> frame(const FrameKind &k, bool pad, uint8_t fill) {
    std::vector<uint8_t> f(k.length + (pad ? 1 : 0), fill);
    f[0] = 0xFF;
    f[1] = k.mpeg1 ? 0xFB : 0xF3;
    f[2] = static_cast<uint8_t>(k.kbps_index << 4 | k.rate_index << 2 | (pad ? 2 : 0));
    f[3] = 0xC4;
    return f;
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Bytes from to from + n; the range must lie inside v, as nothing checks it.
std::vector<uint8_t> part(const std::vector<uint8_t> &v, size_t from, size_t n) {
    return {v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n)};
}

// The reference clock: multiply the total samples first, in 64 bits, and round down once. One
// frame at 44100 Hz is 2351.02 ticks, giving 2351, and two give 4702.
uint32_t ticks(uint64_t samples, uint32_t rate) {
    return static_cast<uint32_t>(samples * kMpegRtpClock / rate);
}

TEST(MpegAudioFramer, GroupsWholeFramesAndFragmentsLargeOnes) {
    const auto a = frame(k44, false, 1), b = frame(k44, true, 2), c = frame(k44, false, 3);
    const auto wide = frame(k32wide, true, 4); // 1441 bytes
    const auto mpeg2 = frame(k22, false, 5);
    // The stamps after one and after two frames at 44100 Hz, 2351 and 4702. Padding changes a
    // frame's size but not its duration, so they hold for a, b and c alike.
    const uint32_t t1 = ticks(1152, 44100), t2 = ticks(2 * 1152, 44100);
    struct Want {
        std::vector<uint8_t> bytes;
        uint32_t timestamp;
        uint16_t fragment_offset;
    };
    // The calls go to one framer in order, so a partial frame and the clock carry over from one
    // call to the next.
    struct Case {
        const char *name;
        size_t max_payload;
        std::vector<std::vector<uint8_t>> calls;
        std::vector<Want> payloads;
    };
    // Frames a and b take 417 + 418 = 835 bytes, so c would reach 1252 and opens a second payload
    // at a limit of 1000. The wide frame splits as 600 + 600 + 241 = 1441. In the cut case the
    // first 500 bytes hold a and 83 bytes of b, which goes out only once its other 335 arrive.
    // Skipped bytes between two frames also end a payload, though both would fit.
    const Case cases[] = {
        {"frames that fit share a payload", 1000, {joined({a, b})}, {{joined({a, b}), 0, 0}}},
        {"a frame that would overflow starts the next payload",
         1000,
         {joined({a, b, c})},
         {{joined({a, b}), 0, 0}, {c, t2, 0}}},
        {"a frame larger than the payload goes in fragments of one timestamp",
         600,
         {joined({a, wide, b})},
         {{a, 0, 0},
          {part(wide, 0, 600), t1, 0},
          {part(wide, 600, 600), t1, 600},
          {part(wide, 1200, 241), t1, 1200},
          {b, t1 + ticks(1152, 32000), 0}}},
        {"a frame exactly the payload size is not fragmented",
         417,
         {joined({a, c})},
         {{a, 0, 0}, {c, t1, 0}}},
        {"payloads never span calls", 1460, {a, b}, {{a, 0, 0}, {b, t1, 0}}},
        {"a frame cut between calls waits for its rest",
         1460,
         {part(joined({a, b}), 0, 500), part(joined({a, b}), 500, 335), c},
         {{a, 0, 0}, {b, t1, 0}, {c, t2, 0}}},
        {"bytes that begin no frame are skipped",
         1460,
         {joined({{0x00, 0x11, 0xFF, 0x00}, a, {0x47, 0x47}, b})},
         {{a, 0, 0}, {b, t1, 0}}},
        {"an MPEG 2 frame lasts 576 samples",
         1460,
         {mpeg2, a},
         {{mpeg2, 0, 0}, {a, ticks(576, 22050), 0}}},
    };
    for (const auto &c : cases) {
        MpegAudioFramer framer(c.max_payload);
        std::vector<Want> got;
        for (const auto &call : c.calls)
            for (const auto &p : framer.take(call))
                got.push_back({{p.bytes.begin(), p.bytes.end()}, p.timestamp, p.fragment_offset});
        // Asserted before the loop, which indexes both lists by the same i.
        ASSERT_EQ(got.size(), c.payloads.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].bytes, c.payloads[i].bytes) << c.name << " payload " << i;
            EXPECT_EQ(got[i].timestamp, c.payloads[i].timestamp) << c.name << " payload " << i;
            EXPECT_EQ(got[i].fragment_offset, c.payloads[i].fragment_offset)
                << c.name << " payload " << i;
        }
    }
}

// Adding a rounded 2351 ticks per frame at 44100 Hz would fall 4081 ticks behind after 200000
// frames, about 45 ms. Carrying the remainder must keep each stamp equal to the one computed from
// the total.
TEST(MpegAudioFramer, ClockStaysExactOverManyFrames) {
    struct Case {
        const char *name;
        FrameKind kind;
        size_t per_call;
    };
    const Case cases[] = {
        {"44100 Hz, one frame a call", k44, 1},
        {"44100 Hz, three frames a call", k44, 3},
        {"48000 Hz, two frames a call", k48, 2},
        {"22050 Hz MPEG 2", k22, 5},
    };
    // 200000 frames: about an hour and a half of audio.
    constexpr uint64_t kFrames = 200000;
    for (const auto &c : cases) {
        MpegAudioFramer framer(1460);
        std::vector<uint8_t> call;
        for (size_t i = 0; i < c.per_call; ++i) {
            // Every second frame is padded, so lengths vary while durations do not.
            const auto f = frame(c.kind, i % 2 == 1, 0);
            call.insert(call.end(), f.begin(), f.end());
        }
        uint64_t frames = 0;
        bool exact = true;
        while (frames < kFrames && exact) {
            // Each call must fit one payload, because the expected stamp is that of the call's
            // first frame. The largest is three frames at 44100 Hz, 417 + 418 + 417 = 1252 bytes
            // of 1460; a fourth would open a second payload with a later stamp.
            for (const auto &p : framer.take(call))
                exact &= p.timestamp == ticks(frames * c.kind.samples, c.kind.rate);
            frames += c.per_call;
        }
        EXPECT_TRUE(exact) << c.name << " at frame " << frames;
        // Between calls, timestamp() is the stamp the next frame will get.
        EXPECT_EQ(framer.timestamp(), ticks(frames * c.kind.samples, c.kind.rate)) << c.name;
        // The clock must return to zero at once, and the next payload must start from there.
        framer.restart();
        EXPECT_EQ(framer.timestamp(), 0u) << c.name;
        ASSERT_EQ(framer.take(call).front().timestamp, 0u) << c.name;
    }
}

} // namespace
} // namespace zorvi::audio
