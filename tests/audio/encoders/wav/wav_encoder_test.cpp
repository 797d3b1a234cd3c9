// The WAV broadcast encoder: nothing before stop, then one complete file with exact sizes,
// kept in an unnamed spill file meanwhile and capped before its size fields would wrap.
#include "audio/broadcast_pipeline/output_factory.hpp"
#include "audio/encoders/pcm_convert.hpp"
#include "audio/encoders/wav/wav_encoder.hpp"
#include "platform/log.hpp"
#include "support/temp_home.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace zorvi::audio {
namespace {

namespace fs = std::filesystem;
using Level = log::Level;
// Compared for equality with the target of captured log records, so it has to change together with
// the encoder's own.
constexpr std::string_view kWavEncoderLog = "app_lib::audio::encoders::wav::encoder";
constexpr std::string_view kLimitText =
    "[wav] WAV size limit reached; later audio of this broadcast is not kept";

// Joins four bytes lowest first. The top byte is widened to uint32_t before its shift, since a
// promoted int would overflow for values from 0x80 up. Nothing checks the range, so at + 4 must
// not exceed the size.
uint32_t u32_at(const std::vector<uint8_t> &b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t u16_at(const std::vector<uint8_t> &b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Returns frames * channels interleaved samples. Each channel runs at its own multiple of the base
// frequency, so swapped channels would show, and the 0.8 peak stays clear of clipping.
std::vector<float> wav_encoder_tone(std::size_t frames, int channels = 2) {
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.push_back(0.8f * std::sin(static_cast<float>(i) * 0.0131f * float(c + 1)));
    return out;
}

// Feeds `samples` in render-sized blocks; every block must answer nothing.
void wav_encoder_feed(WavEncoder &enc, const std::vector<float> &samples, std::size_t block = 960) {
    // The block size counts samples, not frames: the default 960 is 480 stereo frames. The last
    // block is cut to what remains.
    for (std::size_t i = 0; i < samples.size(); i += block) {
        auto out = enc.encode(std::span(samples).subspan(i, std::min(block, samples.size() - i)));
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(out.empty());
    }
}

// Fits only the 44-byte header form with 16-bit samples. A shorter file would make the unsigned
// subtraction wrap, and the plain copy expects a little-endian host.
std::vector<int16_t> pcm16_data(const std::vector<uint8_t> &file) {
    std::vector<int16_t> out((file.size() - 44) / 2);
    std::memcpy(out.data(), file.data() + 44, out.size() * 2);
    return out;
}

// The deleted files this process holds open inside `dir`.
std::size_t unnamed_files_in(const fs::path &dir) {
    std::size_t n = 0;
    // Each entry is a link to an open file, and Linux adds "(deleted)" to the target once the name
    // is gone.
    for (const auto &fd : fs::directory_iterator("/proc/self/fd")) {
        // With an error code, a descriptor that cannot be read is skipped instead of throwing.
        std::error_code ec;
        const std::string link = fs::read_symlink(fd.path(), ec).string();
        if (!ec && link.rfind(dir.string(), 0) == 0 && link.find("(deleted)") != std::string::npos)
            ++n;
    }
    return n;
}

TEST(wav_encoder, sixteen_bit_file_carries_converted_samples_with_exact_sizes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> in = {1.0f, -1.0f, 2.0f, nan, 0.99999f, -0.5f};
    WavEncoder enc(16);
    enc.configure(44100, 2);
    // Blocks of 4 split the six samples into two encode calls, so the sizes must add up across
    // calls.
    wav_encoder_feed(enc, in, 4);
    auto file = enc.flush();
    ASSERT_EQ(file.size(), 44u + 12u);
    // The RIFF size leaves out its own first 8 bytes: 56 - 8 = 48 here.
    EXPECT_EQ(u32_at(file, 4), file.size() - 8);
    EXPECT_EQ(u32_at(file, 40), 12u);
    EXPECT_EQ(u16_at(file, 20), 1);
    EXPECT_EQ(u32_at(file, 24), 44100u);
    EXPECT_EQ(u32_at(file, 28), 44100u * 4);
    EXPECT_EQ(pcm16_data(file), (std::vector<int16_t>{32767, -32767, 32767, 0, 32766, -16383}));
    // No configure comes between the two flushes: the format stays, the samples do not, and the
    // second file is a bare header.
    EXPECT_TRUE(enc.flush().size() == 44u) << "flush empties what was kept";
}

TEST(wav_encoder, header_only_files_and_the_float_form) {
    struct Case {
        uint16_t bits;
        std::size_t header;
        uint16_t tag, align;
    };
    // 16-bit stereo gets the short header with format tag 1; the 32-bit float form gets the long
    // one with tag 0xFFFE. In both, the data size is the header's last four bytes, hence c.header
    // - 4 below.
    for (auto c : {Case{16, 44, 1, 4}, Case{32, 68, 0xFFFE, 8}}) {
        WavEncoder enc(c.bits);
        enc.configure(48000, 2);
        auto file = enc.flush();
        ASSERT_EQ(file.size(), c.header) << c.bits;
        EXPECT_EQ(u32_at(file, 4), c.header - 8) << c.bits;
        EXPECT_EQ(u32_at(file, c.header - 4), 0u) << c.bits;
        EXPECT_EQ(u16_at(file, 20), c.tag) << c.bits;
        EXPECT_EQ(u16_at(file, 32), c.align) << c.bits;
    }
    WavEncoder enc(32);
    enc.configure(48000, 2);
    // 1.5 and -2.25 lie beyond full scale, so clamping anywhere on the way would break the exact
    // comparison.
    const std::vector<float> in = {1.5f, -2.25f, 0.125f, -1.0f};
    wav_encoder_feed(enc, in);
    auto file = enc.flush();
    ASSERT_EQ(file.size(), 68u + 16u);
    EXPECT_EQ(u32_at(file, 40), 3u); // channel mask
    EXPECT_EQ(file[44], 3);          // IEEE float sub-format
    EXPECT_EQ(u32_at(file, 64), 16u);
    std::vector<float> kept(4);
    std::memcpy(kept.data(), file.data() + 68, 16);
    EXPECT_EQ(kept, in) << "floats are kept unclipped";
}

TEST(wav_encoder, configure_discards_what_was_kept) {
    WavEncoder enc(16);
    enc.configure(48000, 2);
    wav_encoder_feed(enc, wav_encoder_tone(1000));
    // Changing to mono shows that the new header is used as well as the old samples dropped. The
    // three samples below would not make whole stereo frames.
    enc.configure(48000, 1);
    const std::vector<float> later = {0.5f, -0.5f, 0.25f};
    wav_encoder_feed(enc, later);
    auto file = enc.flush();
    EXPECT_EQ(u16_at(file, 22), 1);
    EXPECT_EQ(pcm16_data(file), (std::vector<int16_t>{16383, -16383, 8191}));
}

TEST(wav_encoder, stops_keeping_whole_frames_before_the_size_fields_would_wrap) {
    // Room for 10 stereo 16-bit frames (40 bytes) and half a frame more, which is not kept.
    log::CaptureSink logs;
    // The second argument caps the RIFF size field, which is the data size plus 36. That leaves 42
    // bytes for data, or 10 whole frames of 4 bytes.
    WavEncoder enc(16, 36 + 42);
    enc.configure(48000, 2);
    const auto in = wav_encoder_tone(30);
    // The first block of 14 samples takes 28 bytes. The second would reach 56, so only its first 3
    // frames are kept, which makes 40, and the blocks after it add nothing.
    wav_encoder_feed(enc, in, 14); // 7 frames, then the block that passes the limit, then more
    // More blocks arrive after the limit is hit, yet the message must appear once, not per block.
    EXPECT_EQ(logs.count(kLimitText), 1u);
    EXPECT_TRUE(logs.contains(Level::Error, kLimitText, kWavEncoderLog));
    auto file = enc.flush();
    ASSERT_EQ(file.size(), 44u + 40u);
    EXPECT_EQ(u32_at(file, 4), file.size() - 8);
    EXPECT_EQ(u32_at(file, 40), 40u);
    std::vector<int16_t> want;
    for (std::size_t i = 0; i < 20; ++i)
        want.push_back(float_to_pcm16(in[i]));
    EXPECT_EQ(pcm16_data(file), want);

    // The next broadcast starts with the whole room again.
    logs.clear();
    // Configuring again lifts the stop: 5 frames give 20 bytes and no new message.
    enc.configure(48000, 2);
    wav_encoder_feed(enc, wav_encoder_tone(5));
    EXPECT_EQ(enc.flush().size(), 44u + 20u);
    EXPECT_EQ(logs.count(kLimitText), 0u);
}

TEST(wav_encoder, tail_pieces_are_bounded_and_make_up_the_file) {
    const auto in = wav_encoder_tone(200000); // 800 KB of 16-bit stereo
    // Flushing empties an encoder, so two are fed the same input to compare the single result with
    // the pieces.
    WavEncoder whole(16), pieces(16);
    whole.configure(48000, 2);
    pieces.configure(48000, 2);
    wav_encoder_feed(whole, in);
    wav_encoder_feed(pieces, in);
    const auto want = whole.flush();
    ASSERT_EQ(want.size(), 44u + 800000u);
    std::vector<uint8_t> got;
    std::size_t count = 0;
    // The header arrives through the same callback as the samples, so the joined pieces must equal
    // the whole file.
    pieces.flush_into([&](std::vector<uint8_t> piece) {
        EXPECT_FALSE(piece.empty());
        EXPECT_LE(piece.size(), BroadcastEncoder::kTailPieceBytes);
        got.insert(got.end(), piece.begin(), piece.end());
        ++count;
    });
    EXPECT_EQ(got, want);
    // Several pieces must arrive; a single large one would defeat the bound on memory.
    EXPECT_GE(count, 4u);
}

TEST(wav_encoder, kept_samples_live_in_an_unnamed_temp_file) {
    test::TempDir tmp("zorvi-wav-spill");
    test::EnvGuard env;
    // Set before the encoder exists, so that whatever temp file it opens lands in this test's own
    // folder.
    env.set("TMPDIR", tmp.path().string());
    WavEncoder enc(16);
    enc.configure(48000, 2);
    wav_encoder_feed(enc, wav_encoder_tone(48000));
    // An empty folder alone could also mean that nothing was written there. The open deleted file
    // counted next shows that the samples do live in it.
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    EXPECT_EQ(unnamed_files_in(tmp.path()), 1u);
    EXPECT_EQ(enc.flush().size(), 44u + 192000u);
    EXPECT_EQ(unnamed_files_in(tmp.path()), 0u) << "the spill file closes with the flush";
}

TEST(wav_encoder, a_writer_that_cannot_be_created_is_logged) {
    log::CaptureSink logs;
    test::EnvGuard env;
    env.set("TMPDIR", "/nonexistent/zorvi-wav");
    WavEncoder enc(16);
    enc.configure(48000, 2);
    // Encoding does not report the failure to its caller: the helper still sees empty output, and
    // the log is the only sign.
    wav_encoder_feed(enc, wav_encoder_tone(100));
    // Without a writer not even a header comes back, unlike a flush with no samples.
    EXPECT_TRUE(enc.flush().empty());
    std::size_t lines = 0;
    // Only the start of the message is compared, because the system's reason follows it.
    for (const auto &r : logs.records())
        if (r.message.rfind("[wav] WavWriter cannot be created: ", 0) == 0) {
            EXPECT_EQ(r.level, Level::Error);
            EXPECT_EQ(r.target, kWavEncoderLog);
            ++lines;
        }
    EXPECT_EQ(lines, 2u) << "once when keeping began, once at the flush";
}

// The type name is matched with its case, so "Wav" and "WAV" are refused. For "wav", 32 selects
// floats and the other depths tried, 24 and 0 included, fall back to 16.
TEST(wav_encoder, profile_bit_depth_picks_16_or_32_bits) {
    struct Case {
        std::string type;
        uint16_t bit_depth;
        int bits; // 0: refused
    };
    const Case cases[] = {{"wav", 32, 32}, {"wav", 16, 16}, {"wav", 24, 16},
                          {"wav", 0, 16},  {"Wav", 16, 0},  {"WAV", 32, 0}};
    for (const auto &c : cases) {
        records::BroadcastEncoderCfg cfg;
        cfg.encoder_type = c.type;
        cfg.bit_depth = c.bit_depth;
        auto made = make_encoder(cfg);
        if (c.bits == 0) {
            ASSERT_FALSE(made) << c.type;
            EXPECT_EQ(made.error().text(), "unknown encoder type: " + c.type);
            continue;
        }
        ASSERT_TRUE(made) << c.type;
        EXPECT_EQ((*made)->name(), "wav");
        // The factory result is used through its base type, so the cast both proves the concrete
        // class and gives access to the depth. The pointer is borrowed; made still owns the
        // encoder.
        auto *wav = dynamic_cast<WavEncoder *>(made->get());
        ASSERT_NE(wav, nullptr);
        EXPECT_EQ(wav->bits_per_sample(), c.bits) << c.bit_depth;
    }
}

} // namespace
} // namespace zorvi::audio
