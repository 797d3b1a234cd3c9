/*
 * Checks that MP3 data stays in whole frames, from the length read out of one header to the
 * packets an output receives. The header cases come first because the later tests build on
 * `mp3_frame_length`. The pipeline test then drives a real encoder into a fake output and walks
 * each recorded packet from frame to frame. The last test feeds the packer by hand, with a frame
 * cut in two and with bytes that are not MP3.
 */
#include "audio/broadcast_pipeline/mp3_frames.hpp"

#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"
#include "audio/broadcast_pipeline/fake_broadcast_parts.hpp"
#include "audio/encoders/mp3/mp3_encoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zorvi::audio {
namespace {

TEST(mp3_frames, frame_length_reads_layer_three_headers) {
    struct Case {
        const char *name;
        std::vector<uint8_t> head;
        std::optional<size_t> length;
    };
    // Lengths follow the Layer III formula, rounded down: 144 * 128000 / 48000 = 384, and padding
    // adds one byte. 144 * 320000 / 44100 is 1044.9, hence 1044. MPEG 2 and 2.5 use 72 in place of
    // 144: 72 * 64000 / 24000 = 192.
    const Case cases[] = {
        {"MPEG 1, 128 kbps, 48 kHz", {0xFF, 0xFB, 0x94, 0x00}, 384},
        {"the same, padded", {0xFF, 0xFB, 0x96, 0x00}, 385},
        {"MPEG 1, 320 kbps, 44.1 kHz", {0xFF, 0xFB, 0xE0, 0x00}, 1044},
        {"MPEG 2, 64 kbps, 24 kHz", {0xFF, 0xF3, 0x84, 0x00}, 192},
        {"MPEG 2.5, 32 kbps, 8 kHz", {0xFF, 0xE3, 0x48, 0x00}, 288},
        {"free format", {0xFF, 0xFB, 0x04, 0x00}, std::nullopt},
        {"layer II", {0xFF, 0xFD, 0x94, 0x00}, std::nullopt},
        {"no sync", {0xFE, 0xFB, 0x94, 0x00}, std::nullopt},
        {"too short", {0xFF, 0xFB, 0x94}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mp3_frame_length(c.head), c.length) << c.name;
}

// The number of whole frames `bytes` is made of; nullopt when it ends inside a frame.
std::optional<size_t> whole_frames_in(std::string_view bytes) {
    size_t pos = 0, frames = 0;
    while (pos < bytes.size()) {
        auto length = mp3_frame_length(std::span<const uint8_t>(
            reinterpret_cast<const uint8_t *>(bytes.data()) + pos, bytes.size() - pos));
        // Both ways to fail end here: no readable header at this position, or a frame that runs
        // past the end. Empty input never gets this far and counts as 0 frames, not nullopt.
        if (!length || pos + *length > bytes.size())
            return std::nullopt;
        pos += *length;
        ++frames;
    }
    return frames;
}

// The encoder cuts its output wherever its buffer ends; every packet a worker gets still holds
// whole frames, so an output that drops one drops whole frames.
TEST(mp3_frames, every_packet_of_an_mp3_pipeline_holds_whole_frames) {
    auto journal = std::make_shared<test::OutputJournal>();
    BroadcastPipeline pipeline(std::make_unique<Mp3Encoder>(128, 3), 48000);
    spawn_output_worker(pipeline, "o", "Out", "icecast", {},
                        std::make_unique<test::FakeOutput>(journal));
    ASSERT_TRUE(pipeline.start());
    // The output is started on its worker's thread, so the test waits for it to be on air before
    // it feeds any audio.
    ASSERT_TRUE(
        test::eventually([&] { return pipeline.statuses().at(0).state == OutputState::OnAir; }));
    TapBlock block;
    block.sample_rate = 48000;
    block.samples.resize(960);
    uint64_t frame = 0;
    for (int b = 0; b < 60; ++b) {
        // `frame` runs on across blocks, which keeps the sine continuous. Left and right get the
        // same sample, so 480 frames fill the 960 interleaved values.
        for (size_t f = 0; f < 480; ++f, ++frame)
            block.samples[2 * f] = block.samples[2 * f + 1] =
                0.4f * static_cast<float>(
                           std::sin(2 * std::numbers::pi * 440.0 * double(frame) / 48000.0));
        pipeline.process_block(block);
    }
    // Stopping comes before the journal is read, so that the encoder's flushed tail is among the
    // recorded writes.
    pipeline.stop();
    size_t packets = 0, frames = 0;
    for (const auto &call : journal->snapshot()) {
        if (!call.starts_with("write:"))
            continue;
        // Skips the 6 characters of "write:" to leave the raw packet bytes.
        auto whole = whole_frames_in(std::string_view(call).substr(6));
        ASSERT_TRUE(whole) << "packet " << packets << " ends inside a frame";
        ++packets;
        frames += *whole;
    }
    // One single large packet would hold whole frames too; asking for more than 10 makes sure the
    // output really was cut up. The next check needs at least 28800 / 1152 = 25 MP3 frames.
    EXPECT_GT(packets, 10u);
    // 60 blocks of 480 frames, plus the encoder's delay and its flush: every frame arrived.
    EXPECT_GE(frames * 1152, 60u * 480);
}

TEST(mp3_frames, packer_holds_a_cut_frame_and_passes_unknown_bytes_on) {
    Mp3FramePacker packer;
    std::vector<uint8_t> frame(384, 0);
    frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x94;
    std::vector<uint8_t> stream = frame;
    stream.insert(stream.end(), frame.begin(), frame.begin() + 100);
    // 484 bytes go in: the first 384 come out as one frame and the other 100 stay in the packer.
    EXPECT_EQ(packer.whole_frames(stream).size(), 384u);
    // The missing 284 bytes complete the held frame, which comes out unchanged and leaves nothing
    // behind.
    EXPECT_EQ(packer.whole_frames(std::vector<uint8_t>(frame.begin() + 100, frame.end())), frame);
    EXPECT_TRUE(packer.rest().empty());
    std::vector<uint8_t> other{1, 2, 3, 4, 5};
    // Bytes without a frame header are handed on at once instead of being held for a frame that
    // would never complete.
    EXPECT_EQ(packer.whole_frames(other), other);
}

} // namespace
} // namespace zorvi::audio
