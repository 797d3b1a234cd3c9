/*
 * Drives the Opus track decoder with packets encoded on the spot by libopus and checks how many
 * frames come out of each, and which ones. Small helpers build the packets, the identification
 * header and the codec parameters, and each test creates a fresh decoder from them. Most tests
 * follow the pre-skip: where its value comes from, how it is used up over successive packets, how
 * it combines with a packet's own trims and what a reset does to it. The rest cover mono, lost and
 * broken packets, and the layouts that are refused at creation.
 */
#include "audio/decoder/opus_track_decoder.hpp"
#include "audio/decoder/track_decoder.hpp"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <vector>

namespace zorvi::audio {
namespace {

using platform::media::CodecParams;
using platform::media::Packet;

// At 48000 Hz, 960 frames are 20 ms.
constexpr int kFrames = 960;

// 20 ms packets of a stereo (or mono) tone, encoded here so the decoder sees real Opus data.
std::vector<std::vector<uint8_t>> encode_packets(int channels, int count) {
    int err = 0;
    OpusEncoder *enc = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &err);
    EXPECT_EQ(err, OPUS_OK);
    std::vector<std::vector<uint8_t>> out;
    std::vector<float> pcm(static_cast<size_t>(kFrames * channels));
    for (int p = 0; p < count; ++p) {
        // The phase counts frames from the start of the first packet, so the tone runs on without
        // a jump at packet borders. One encoder makes all packets of a call, since Opus carries
        // state from one to the next.
        for (int i = 0; i < kFrames; ++i)
            for (int c = 0; c < channels; ++c)
                pcm[static_cast<size_t>(i * channels + c)] =
                    0.5f * std::sin(2.0f * 3.14159265f * 440.0f * (p * kFrames + i) / 48000.0f);
        // A 20 ms packet is a single frame of at most 1275 bytes and its leading byte, so 4000
        // leaves ample room. The buffer is cut to the real size afterwards, because the packet's
        // length is part of what the decoder reads.
        std::vector<uint8_t> buf(4000);
        int n =
            opus_encode_float(enc, pcm.data(), kFrames, buf.data(), static_cast<int>(buf.size()));
        EXPECT_GT(n, 0);
        buf.resize(static_cast<size_t>(n));
        out.push_back(buf);
    }
    opus_encoder_destroy(enc);
    return out;
}

std::vector<uint8_t> opus_head(int channels, uint16_t pre_skip) {
    std::vector<uint8_t> h = {'O', 'p', 'u', 's', 'H',
                              'e', 'a', 'd', 1,   static_cast<uint8_t>(channels)};
    // The pre-skip is stored low byte first: 312 is 0x0138 and becomes 0x38, 0x01 at bytes 10 and
    // 11. With the seven bytes after it the header has 19.
    h.push_back(static_cast<uint8_t>(pre_skip & 0xFF));
    h.push_back(static_cast<uint8_t>(pre_skip >> 8));
    for (uint8_t b : {0x80, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00})
        h.push_back(b); // 48000 Hz input rate, gain 0, mapping family 0
    return h;
}

// No pre-skip means no header at all, which is not the same as a pre-skip of 0: that builds a
// header saying so, and the declared delay is then not consulted.
CodecParams opus_params(int channels, std::optional<uint16_t> pre_skip,
                        std::optional<uint32_t> delay = std::nullopt) {
    CodecParams p;
    p.codec_id = platform::media::codec_id_for_name("opus");
    p.codec_name = "opus";
    p.channels = static_cast<uint32_t>(channels);
    if (pre_skip)
        p.extradata = opus_head(channels, *pre_skip);
    p.delay = delay;
    return p;
}

std::unique_ptr<OpusTrackDecoder> make(const CodecParams &p) {
    auto d = OpusTrackDecoder::create(p);
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message);
    return d ? std::move(*d) : nullptr;
}

TEST(OpusTrackDecoder, IsChosenForOpusById) {
    CodecParams p = opus_params(2, 312);
    ASSERT_TRUE(p.is_opus());
    auto d = make_track_decoder(p, false);
    ASSERT_TRUE(d.has_value());
    EXPECT_NE(dynamic_cast<OpusTrackDecoder *>(d->get()), nullptr);
}

TEST(OpusTrackDecoder, PreSkipSpreadsOverPackets) {
    struct Case {
        const char *name;
        uint16_t pre_skip;
        std::vector<size_t> frames;
    };
    // The skip carries over until it is used up: 2000 takes all 960 frames of the first two
    // packets, and the 80 still left shorten the third to 880. Emptied packets still give a block,
    // with 0 frames.
    const Case cases[] = {
        {"pre-skip 312", 312, {648, 960, 960}},
        {"pre-skip 2000", 2000, {0, 0, 880, 960}},
        {"no pre-skip", 0, {960, 960}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto d = make(opus_params(2, c.pre_skip));
        auto packets = encode_packets(2, static_cast<int>(c.frames.size()));
        for (size_t i = 0; i < c.frames.size(); ++i) {
            auto block = d->decode(Packet::from_bytes(packets[i]));
            ASSERT_TRUE(block.has_value());
            EXPECT_EQ((*block)->frames(), c.frames[i]) << "packet " << i;
            EXPECT_EQ((*block)->rate(), 48000u);
            EXPECT_EQ((*block)->channels(), 2u);
        }
    }
}

TEST(OpusTrackDecoder, PacketTrimsAgainstPendingPreSkip) {
    struct Case {
        const char *name;
        uint16_t pre_skip;
        uint32_t trim_start;
        uint32_t trim_end;
        size_t frames;
        uint32_t pending_after;
    };
    // The start loses the larger of the pending skip and the packet's trim, not their sum: 312
    // against 100 leaves 960 - 312 = 648, and 312 against 400 leaves 560. The end trim comes off
    // as well, so 312 and 60 leave 588. Trims that reach or pass the packet's length give an empty
    // block.
    const Case cases[] = {
        {"trim-start 5, nothing pending", 0, 5, 0, 955, 0},
        {"pending 312 wins over trim-start 100", 312, 100, 0, 648, 0},
        {"trim-start 400 replaces pending 312", 312, 400, 0, 560, 0},
        {"trim-end 1000 empties the block", 0, 0, 1000, 0, 0},
        {"trim-end 60 with pre-skip 312", 312, 0, 60, 588, 0},
        {"start and end trims cover the packet", 0, 500, 460, 0, 0},
    };
    auto packets = encode_packets(2, 2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto d = make(opus_params(2, c.pre_skip));
        // Two packets: the trimmed block must also hold the right frames, not just the count.
        auto plain = make(opus_params(2, 0));
        // The reference comes from a second new decoder without pre-skip. Both start from the same
        // state and get the same packet, so the samples can be compared for exact equality.
        auto reference = plain->decode(Packet::from_bytes(packets[0]));
        ASSERT_TRUE(reference.has_value());
        std::vector<float> ref_left((*reference)->plane(0), (*reference)->plane(0) + 960);

        auto block = d->decode(Packet::from_bytes(packets[0], c.trim_start, c.trim_end));
        ASSERT_TRUE(block.has_value());
        ASSERT_EQ((*block)->frames(), c.frames);
        EXPECT_EQ(d->pending_pre_skip(), c.pending_after);
        // Frames missing at the start, for example 960 - 60 - 588 = 312. For the trim-end of 1000
        // the unsigned subtraction wraps around, but the result is used only when frames remain.
        size_t dropped = 960 - c.trim_end - c.frames;
        if (c.frames > 0) {
            EXPECT_EQ((*block)->plane(0)[0], ref_left[dropped]);
            EXPECT_EQ((*block)->plane(0)[c.frames - 1], ref_left[dropped + c.frames - 1]);
        }
    }
}

TEST(OpusTrackDecoder, ResetDropsRemainingPreSkip) {
    auto d = make(opus_params(2, 2000));
    auto packets = encode_packets(2, 2);
    auto first = d->decode(Packet::from_bytes(packets[0]));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)->frames(), 0u);
    // The first packet used 960 of the 2000, so 1040 are still pending. Without the reset they
    // would swallow the second packet whole.
    d->reset();
    auto second = d->decode(Packet::from_bytes(packets[1]));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ((*second)->frames(), 960u);
}

TEST(OpusTrackDecoder, PreSkipSource) {
    struct Case {
        const char *name;
        std::vector<uint8_t> extradata;
        std::optional<uint32_t> delay;
        uint32_t pending;
    };
    auto head = opus_head(2, 312);
    std::vector<uint8_t> not_head = head;
    not_head[0] = 'X';
    // A complete OpusHead wins over the declared delay. Cut to 11 bytes it ends in the middle of
    // the two-byte pre-skip, and with a wrong first letter it is not an OpusHead, so in both cases
    // the delay is used. With neither source nothing is skipped.
    const Case cases[] = {
        {"OpusHead pre-skip", head, 100, 312},
        {"no extradata: declared delay", {}, 100, 100},
        {"no extradata, no delay", {}, std::nullopt, 0},
        {"short OpusHead: declared delay", std::vector<uint8_t>(head.begin(), head.begin() + 11),
         77, 77},
        {"other extradata: declared delay", not_head, 55, 55},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CodecParams p = opus_params(2, std::nullopt, c.delay);
        p.extradata = c.extradata;
        auto d = make(p);
        EXPECT_EQ(d->pending_pre_skip(), c.pending);
    }
}

TEST(OpusTrackDecoder, MonoTrackAndLostPacket) {
    auto d = make(opus_params(1, 0));
    auto packets = encode_packets(1, 1);
    auto block = d->decode(Packet::from_bytes(packets[0]));
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ((*block)->channels(), 1u);
    EXPECT_EQ((*block)->frames(), 960u);
    // An empty packet is concealment: libopus answers with some frames, never an error.
    auto lost = d->decode(Packet::from_bytes({}));
    ASSERT_TRUE(lost.has_value());
    EXPECT_GT((*lost)->frames(), 0u);
    EXPECT_EQ((*lost)->frames(), (*lost)->capacity());
}

TEST(OpusTrackDecoder, BadPacketIsMalformedAndDecoderStaysUsable) {
    auto d = make(opus_params(2, 0));
    auto packets = encode_packets(2, 2);
    auto good = d->decode(Packet::from_bytes(packets[0]));
    ASSERT_TRUE(good.has_value());
    // TOC code 3 with a frame count of 0 is invalid.
    const std::vector<uint8_t> bad = {0x03, 0x00};
    auto r = d->decode(Packet::from_bytes(bad));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().malformed());
    EXPECT_EQ(r.error().message, "opus: packet decode failed");
    // The failed packet leaves the last good block in place, still with its 960 frames.
    EXPECT_EQ(d->last_decoded().frames(), 960u);
    auto next = d->decode(Packet::from_bytes(packets[1]));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ((*next)->frames(), 960u);
}

TEST(OpusTrackDecoder, ConstructionErrors) {
    struct Case {
        const char *name;
        std::optional<uint32_t> channels;
        std::optional<uint64_t> mask;
        std::string error;
    };
    // The count may come from the channels or from the mask alone: 0x60F has six bits set and 0xB
    // has three, and both are refused.
    const Case cases[] = {
        {"no layout, no channels", std::nullopt, std::nullopt, "opus: channel layout required"},
        {"six channels", 6u, std::nullopt, "opus: unsupported channel count"},
        {"5.1 layout", std::nullopt, 0x60Fu, "opus: unsupported channel count"},
        {"2.1 layout", 3u, 0xBu, "opus: unsupported channel count"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The header in these parameters still says two channels. The first case fails all the
        // same, so the header does not stand in for a missing layout.
        CodecParams p = opus_params(2, 0);
        p.channels = c.channels;
        p.channel_mask = c.mask;
        auto d = OpusTrackDecoder::create(p);
        ASSERT_FALSE(d.has_value());
        EXPECT_EQ(d.error().message, c.error);
        // The factory must pass the same reason on, behind its own prefix.
        auto via_factory = make_track_decoder(p, false);
        ASSERT_FALSE(via_factory.has_value());
        EXPECT_EQ(via_factory.error().text(), "Failed to initialize Opus decoder: " + c.error);
    }
}

} // namespace
} // namespace zorvi::audio
