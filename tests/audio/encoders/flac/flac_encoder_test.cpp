// The FLAC broadcast encoder: nothing before stop, then "fLaC", our one STREAMINFO block and
// the frames, decoded back here by libFLAC and checked by the flac and metaflac tools.
#include "audio/broadcast_pipeline/output_factory.hpp"
#include "audio/encoders/flac/flac_encoder.hpp"
#include "audio/encoders/pcm_convert.hpp"
#include "platform/log.hpp"
#include "support/temp_home.hpp"

#include <FLAC/stream_decoder.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

namespace zorvi::audio {
namespace {

using Level = log::Level;
// The target expected on the error record of a refused configuration. The comparison is exact, so
// this has to match the encoder's string character for character.
constexpr std::string_view kFlacEncoderLog = "app_lib::audio::encoders::flac::encoder";

// A tone under noise, so the encoder has real work and the stream is not tiny.
std::vector<float> signal(std::size_t frames, int channels = 2, float noise = 0.05f) {
    // A fixed seed gives the same samples for the same arguments, so a failure repeats from run to
    // run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> n(-noise, noise);
    std::vector<float> out;
    out.reserve(frames * channels);
    // Channel c is shifted by c radians, so swapped channels would show in a sample comparison.
    // Values stay within 0.6 + noise: 0.65 by default, but up to 1.1 with noise 0.5, which is past
    // full scale.
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.push_back(0.6f * std::sin(static_cast<float>(i) * 0.05f + float(c)) + n(rng));
    return out;
}

// Sends 960 values at a time (480 stereo frames), the last block shorter, and requires encode to
// return nothing. ASSERT_TRUE leaves just this function, so after a failure the calling test still
// runs on.
void feed(FlacEncoder &enc, const std::vector<float> &samples, std::size_t block = 960) {
    for (std::size_t i = 0; i < samples.size(); i += block)
        ASSERT_TRUE(
            enc.encode(std::span(samples).subspan(i, std::min(block, samples.size() - i))).empty());
}

// `error` gathers three causes: a call of the error callback, a decoding run that fails, and a
// finish that reports a bad MD5. `info` stays zeroed if no STREAMINFO arrives.
struct Decoded {
    std::vector<FLAC__MetadataType> blocks;
    FLAC__StreamMetadata_StreamInfo info{};
    std::vector<int32_t> samples; // interleaved
    bool error = false;
};

// Decodes a whole FLAC stream held in memory.
Decoded decode(const std::vector<uint8_t> &flac) {
    // libFLAC takes plain function pointers, so the callbacks below capture nothing and reach this
    // state through the client pointer. A reference is enough for `in`, because decoding ends
    // before decode returns.
    struct Ctx {
        const std::vector<uint8_t> &in;
        std::size_t at = 0;
        Decoded out;
    } ctx{flac, 0, {}};
    // On entry `*bytes` is the room in `buf`, on return the count copied. Once `at` reaches the
    // end, n is 0 and the decoder is told that the stream is over.
    auto read = [](const FLAC__StreamDecoder *, FLAC__byte buf[], size_t *bytes,
                   void *p) -> FLAC__StreamDecoderReadStatus {
        auto &c = *static_cast<Ctx *>(p);
        const std::size_t n = std::min(*bytes, c.in.size() - c.at);
        std::memcpy(buf, c.in.data() + c.at, n);
        c.at += n;
        *bytes = n;
        return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                      : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    };
    // The decoder delivers one array per channel. The loops restore the interleaved order of the
    // encoder's input, so the two can be compared directly.
    auto write = [](const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                    const FLAC__int32 *const buffer[], void *p) -> FLAC__StreamDecoderWriteStatus {
        auto &c = *static_cast<Ctx *>(p);
        for (uint32_t i = 0; i < frame->header.blocksize; ++i)
            for (uint32_t ch = 0; ch < frame->header.channels; ++ch)
                c.out.samples.push_back(buffer[ch][i]);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto meta = [](const FLAC__StreamDecoder *, const FLAC__StreamMetadata *m, void *p) {
        auto &c = *static_cast<Ctx *>(p);
        c.out.blocks.push_back(m->type);
        if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
            c.out.info = m->data.stream_info;
    };
    auto err = [](const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *p) {
        static_cast<Ctx *>(p)->out.error = true;
    };
    FLAC__StreamDecoder *d = FLAC__stream_decoder_new();
    // Both settings must come before init. libFLAC reports just STREAMINFO by default, so without
    // respond_all an extra metadata block would pass unseen.
    FLAC__stream_decoder_set_md5_checking(d, true);
    FLAC__stream_decoder_set_metadata_respond_all(d);
    // The four null pointers are the seek, tell, length and eof callbacks, which libFLAC does not
    // need for reading from front to back.
    FLAC__stream_decoder_init_stream(d, read, nullptr, nullptr, nullptr, nullptr, write, meta, err,
                                     &ctx);
    if (!FLAC__stream_decoder_process_until_end_of_stream(d))
        ctx.out.error = true;
    if (!FLAC__stream_decoder_finish(d)) // false: the MD5 does not match
        ctx.out.error = true;
    FLAC__stream_decoder_delete(d);
    // A member of a local object is not moved on return by itself; without std::move the vectors
    // would be copied.
    return std::move(ctx.out);
}

// Runs a shell command and returns a status line followed by stdout and stderr together. The
// status is the raw pclose value, so exit code 1 reads as rc=256.
std::string flac_encoder_run(const std::string &cmd) {
    std::string out;
    std::FILE *p = ::popen((cmd + " 2>&1").c_str(), "r");
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p))
        out += buf;
    const int rc = p ? ::pclose(p) : -1;
    return fmt::format("rc={}\n{}", rc, out);
}

TEST(flac_encoder, stream_is_marker_one_last_streaminfo_and_frames) {
    for (uint32_t bits : {16u, 24u}) {
        // 18315 frames make four blocks of 4096 and a fifth of 1931.
        const auto in = signal(10000 + 4096 * 2 + 123); // the last frame is shorter
        FlacEncoder enc(bits);
        enc.configure(44100, 2);
        feed(enc, in);
        const auto flac = enc.flush();
        // The marker takes 4 bytes, the block header 4 and STREAMINFO 34, which puts the first
        // frame at byte 42. ASSERT also guards the fixed indexes below.
        ASSERT_GT(flac.size(), 42u) << bits;
        EXPECT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");
        // The top bit is the last-block flag; the low seven bits hold the type, 0 for STREAMINFO.
        EXPECT_EQ(flac[4], 0x80) << "STREAMINFO, marked last";
        EXPECT_EQ(flac[7], 34);
        EXPECT_EQ(flac[42], 0xFF) << "a frame follows at once";

        const Decoded d = decode(flac);
        EXPECT_FALSE(d.error) << bits;
        EXPECT_EQ(d.blocks, std::vector<FLAC__MetadataType>{FLAC__METADATA_TYPE_STREAMINFO});
        // FLAC leaves the last block out of the minimum, so the field reads 4096 despite the final
        // 1931.
        EXPECT_EQ(d.info.min_blocksize, 4096u);
        EXPECT_EQ(d.info.max_blocksize, 4096u);
        EXPECT_GT(d.info.min_framesize, 0u);
        EXPECT_GE(d.info.max_framesize, d.info.min_framesize);
        EXPECT_EQ(d.info.sample_rate, 44100u);
        EXPECT_EQ(d.info.channels, 2u);
        EXPECT_EQ(d.info.bits_per_sample, bits);
        EXPECT_EQ(d.info.total_samples, in.size() / 2);
        // libFLAC skips its MD5 comparison when the stored sum is all zeros, so a missing sum
        // would not raise `error`.
        EXPECT_TRUE(std::any_of(std::begin(d.info.md5sum), std::end(d.info.md5sum),
                                [](uint8_t b) { return b != 0; }));
        // FLAC is lossless, so the decoded integers must equal the converted input exactly, with
        // no tolerance.
        std::vector<int32_t> want(in.size());
        std::transform(in.begin(), in.end(), want.begin(),
                       [&](float x) { return float_to_pcm_int(x, bits); });
        EXPECT_EQ(d.samples, want) << bits;
    }
}

TEST(flac_encoder, the_flac_tools_accept_the_file) {
    test::TempDir dir("zorvi-flac");
    for (uint32_t bits : {16u, 24u}) {
        FlacEncoder enc(bits);
        enc.configure(48000, 2);
        feed(enc, signal(48000));
        const auto path = dir.path() / fmt::format("t{}.flac", bits);
        const auto flac = enc.flush();
        // The temporary stream is destroyed at the end of this statement, which closes the file
        // before the tools open it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(flac.data()),
                   static_cast<std::streamsize>(flac.size()));
        // With -s a good file prints nothing, so the exact match also rejects warnings.
        EXPECT_EQ(flac_encoder_run(fmt::format("flac -s -t '{}'", path.string())), "rc=0\n");
        const std::string list =
            flac_encoder_run(fmt::format("metaflac --list '{}'", path.string()));
        EXPECT_NE(list.find("rc=0"), std::string::npos) << list;
        EXPECT_NE(list.find("METADATA block #0"), std::string::npos) << list;
        EXPECT_EQ(list.find("METADATA block #1"), std::string::npos) << list;
        EXPECT_NE(list.find("type: 0 (STREAMINFO)"), std::string::npos) << list;
        EXPECT_NE(list.find("is last: true"), std::string::npos) << list;
        EXPECT_NE(list.find(fmt::format("bits-per-sample: {}", bits)), std::string::npos) << list;
        EXPECT_NE(list.find("total samples: 48000"), std::string::npos) << list;
        EXPECT_EQ(list.find("MD5 signature: 00000000000000000000000000000000"), std::string::npos)
            << list;
    }
}

// Encoded bytes may depend on the samples and the settings, but not on how the samples were cut
// into calls.
TEST(flac_encoder, block_by_block_gives_the_bytes_of_encoding_at_once) {
    const auto in = signal(30000);
    FlacEncoder once(16), blocks(16);
    once.configure(48000, 2);
    blocks.configure(48000, 2);
    ASSERT_TRUE(once.encode(in).empty());
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < in.size();) {
        // Any split, even inside a frame (an odd count of samples).
        const std::size_t n = std::min<std::size_t>(rng() % 3000 + 1, in.size() - i);
        ASSERT_TRUE(blocks.encode(std::span(in).subspan(i, n)).empty());
        i += n;
    }
    EXPECT_EQ(blocks.flush(), once.flush());
}

TEST(flac_encoder, flush_empties_and_configure_discards) {
    FlacEncoder enc(16);
    enc.configure(48000, 2);
    EXPECT_TRUE(enc.flush().empty()) << "no samples, no stream";
    feed(enc, signal(5000));
    ASSERT_FALSE(enc.flush().empty());
    EXPECT_TRUE(enc.flush().empty()) << "the first flush took everything";

    feed(enc, signal(5000));
    // Configuring without a flush drops the 5000 stereo frames fed just before. If they leaked
    // into the new stream, the total below would not be 3000.
    enc.configure(32000, 1);
    const auto later = signal(3000, 1);
    feed(enc, later);
    const Decoded d = decode(enc.flush());
    EXPECT_FALSE(d.error);
    EXPECT_EQ(d.info.sample_rate, 32000u);
    EXPECT_EQ(d.info.channels, 1u);
    EXPECT_EQ(d.info.total_samples, 3000u);
}

TEST(flac_encoder, a_refused_configuration_loses_the_file_with_a_log_line) {
    // The sink has to exist before configure, which is where the refusal can first be logged.
    log::CaptureSink logs;
    FlacEncoder enc(16);
    enc.configure(48000, 9); // FLAC holds at most 8 channels
    feed(enc, signal(100, 9));
    EXPECT_TRUE(enc.flush().empty());
    std::size_t lines = 0;
    for (const auto &r : logs.records())
        if (r.message.rfind("[flac] invalid encoder config: ", 0) == 0) {
            EXPECT_EQ(r.level, Level::Error);
            EXPECT_EQ(r.target, kFlacEncoderLog);
            ++lines;
        }
    // One line for the whole broadcast, although configure, encode and flush have each run by now.
    EXPECT_EQ(lines, 1u);
    // The next broadcast is not affected.
    enc.configure(48000, 2);
    feed(enc, signal(100));
    EXPECT_FALSE(decode(enc.flush()).error);
}

TEST(flac_encoder, tail_pieces_are_bounded_and_make_up_the_file) {
    const auto in = signal(48000 * 4, 2, 0.5f); // loud noise: well over one piece
    FlacEncoder whole(24), pieces(24);
    whole.configure(48000, 2);
    pieces.configure(48000, 2);
    feed(whole, in);
    feed(pieces, in);
    const auto want = whole.flush();
    // More than two pieces' worth of data means at least three calls of the callback, so the joins
    // between pieces are tested too.
    ASSERT_GT(want.size(), 2 * BroadcastEncoder::kTailPieceBytes);
    std::vector<uint8_t> got;
    pieces.flush_into([&](std::vector<uint8_t> piece) {
        EXPECT_FALSE(piece.empty());
        EXPECT_LE(piece.size(), BroadcastEncoder::kTailPieceBytes);
        got.insert(got.end(), piece.begin(), piece.end());
    });
    EXPECT_EQ(got, want);
}

TEST(flac_encoder, frames_wait_in_an_unnamed_temp_file) {
    test::TempDir tmp("zorvi-flac-spill");
    test::EnvGuard env;
    // Set before the encoder is built, so that its temporary file lands in the watched directory
    // whenever it is opened.
    env.set("TMPDIR", tmp.path().string());
    FlacEncoder enc(16);
    enc.configure(48000, 2);
    feed(enc, signal(48000));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    std::size_t unnamed = 0;
    // On Linux the link of an open but unlinked file reads as its old path followed by
    // "(deleted)". That finds a file which the empty directory listing above cannot show.
    for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string link = std::filesystem::read_symlink(fd.path(), ec).string();
        // A descriptor whose link cannot be read sets `ec` and counts as 0.
        unnamed += !ec && link.rfind(tmp.path().string(), 0) == 0 &&
                   link.find("(deleted)") != std::string::npos;
    }
    EXPECT_EQ(unnamed, 1u);
    // Flush must still be able to read the frames back through the descriptor, with no name left
    // on disk.
    EXPECT_FALSE(decode(enc.flush()).error);
}

TEST(flac_encoder, profile_bits_per_sample_picks_16_or_24_bits) {
    struct Case {
        std::string type;
        uint32_t bits_per_sample;
        uint32_t bits; // 0: refused
    };
    // 24 selects 24 bits, while the other depths here, 0 included, fall back to 16. The type name
    // is matched with its case, so "FLAC" is refused whatever the depth.
    const Case cases[] = {{"flac", 24, 24}, {"flac", 16, 16}, {"flac", 20, 16}, {"flac", 32, 16},
                          {"flac", 0, 16},  {"FLAC", 24, 0},  {"Flac", 16, 0}};
    for (const auto &c : cases) {
        records::BroadcastEncoderCfg cfg;
        cfg.encoder_type = c.type;
        cfg.bits_per_sample = c.bits_per_sample;
        auto made = make_encoder(cfg);
        if (c.bits == 0) {
            ASSERT_FALSE(made) << c.type;
            EXPECT_EQ(made.error().text(), "unknown encoder type: " + c.type);
            continue;
        }
        ASSERT_TRUE(made) << c.type;
        EXPECT_EQ((*made)->name(), "flac");
        auto *flac = dynamic_cast<FlacEncoder *>(made->get());
        ASSERT_NE(flac, nullptr);
        EXPECT_EQ(flac->bits_per_sample(), c.bits) << c.bits_per_sample;
    }
}

} // namespace
} // namespace zorvi::audio
