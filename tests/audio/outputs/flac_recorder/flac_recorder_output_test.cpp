// The FLAC recorder on a real folder, read back with libFLAC's decoder: the frame split and the
// padded last frame, the header rewritten at stop, start errors, and a frame lost to the disk
// coming back as the write's error.
#include "audio/outputs/flac_recorder/flac_recorder_output.hpp"

#include "audio/encoders/pcm_convert.hpp"
#include "platform/log.hpp"
#include "support/temp_home.hpp"

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/resource.h>

namespace zorvi::audio {
namespace {

namespace fs = std::filesystem;
using Level = log::Level;
// Records a known ramp with FlacRecorderOutput, decodes the file with libFLAC and compares stream
// info, block sizes and samples. write_pcm() takes blocks of any length, and the recorder regroups
// them into FLAC frames of 4096. start() writes a header with a total of 0, and stop() encodes the
// remainder and puts the real total in the header, so counters and files are read after stop().
// Expected values come from flac_recorder_header() and float_to_pcm_int(), not from stored files.
constexpr std::string_view kFlacRecorderOutputLog =
    "app_lib::audio::outputs::flac_recorder::output";

// Returns an empty vector if the file cannot be opened, so the size checks also catch a missing
// file.
std::vector<uint8_t> file_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a FLAC reader sees of a file.
struct FlacRecorderOutputDecoded {
    // True only if the decoder opened the file, reached its end and reported no error on the way.
    bool ok = false;
    uint64_t total = 0; // STREAMINFO
    uint32_t rate = 0, channels = 0, bits = 0;
    unsigned metadata_blocks = 0;
    std::vector<uint32_t> block_sizes;
    // The left channel is enough for the comparison, because ramp() makes the right one its
    // negative.
    std::vector<int32_t> left;
};

FlacRecorderOutputDecoded flac_recorder_output_decode(const fs::path &path) {
    FlacRecorderOutputDecoded d;
    FLAC__StreamDecoder *dec = FLAC__stream_decoder_new();
    // The audio is checked sample by sample in the tests, so the decoder's checksum comparison is
    // not used.
    FLAC__stream_decoder_set_md5_checking(dec, false);
    // By default libFLAC reports only STREAMINFO. Without this call, extra blocks would go
    // unnoticed and metadata_blocks would prove nothing.
    FLAC__stream_decoder_set_metadata_respond_all(dec);
    // The callbacks are C function pointers, so the lambdas capture nothing and reach the result
    // through `client`.
    auto write = [](const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                    const FLAC__int32 *const buffer[], void *client) {
        auto *d = static_cast<FlacRecorderOutputDecoded *>(client);
        d->block_sizes.push_back(frame->header.blocksize);
        // libFLAC passes one array per channel, so buffer[0] is the whole left channel of this
        // frame.
        d->left.insert(d->left.end(), buffer[0], buffer[0] + frame->header.blocksize);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto meta = [](const FLAC__StreamDecoder *, const FLAC__StreamMetadata *m, void *client) {
        auto *d = static_cast<FlacRecorderOutputDecoded *>(client);
        ++d->metadata_blocks;
        if (m->type == FLAC__METADATA_TYPE_STREAMINFO) {
            d->total = m->data.stream_info.total_samples;
            d->rate = m->data.stream_info.sample_rate;
            d->channels = m->data.stream_info.channels;
            d->bits = m->data.stream_info.bits_per_sample;
        }
    };
    auto error = [](const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *client) {
        static_cast<FlacRecorderOutputDecoded *>(client)->ok = false;
    };
    if (FLAC__stream_decoder_init_file(dec, path.c_str(), write, meta, error, &d) ==
        FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        // Set before decoding, because the error callback clears it while the decoder runs.
        d.ok = true;
        // The order of the operands matters: d.ok has to be read after the decoder has run, or an
        // error reported by the callback would be lost.
        d.ok = FLAC__stream_decoder_process_until_end_of_stream(dec) && d.ok;
    }
    FLAC__stream_decoder_delete(dec);
    return d;
}

// Left channel a ramp, so lost or reordered samples show.
TapBlock ramp(size_t first, size_t frames) {
    TapBlock b;
    for (size_t i = 0; i < frames; ++i) {
        // Runs from -0.5 up to just under 0.5 and repeats every 2000 frames. `first` lets one
        // block continue the previous one: ramp(480, 480) starts at 480 / 2000 - 0.5 = -0.26.
        const float v = static_cast<float>((first + i) % 2000) / 2000.0f - 0.5f;
        b.samples.push_back(v);
        b.samples.push_back(-v);
    }
    return b;
}

TEST(FlacRecorderOutput, FramesOf4096AndAPaddedLastFrame) {
    struct Case {
        const char *name;
        size_t frames;
        std::vector<uint32_t> blocks;
        uint64_t total;
    };
    // 10000 frames leave 1808 after two full frames, which is long enough to stand as it is. 8200
    // leave only 8, below the 16-sample minimum block size of FLAC, so 8 zero samples are added
    // and the total becomes 8208. 8192 leave nothing, so no third frame is written.
    const Case cases[] = {
        {"a short last frame", 10000, {4096, 4096, 1808}, 10000},
        {"a last frame padded to 16", 8200, {4096, 4096, 16}, 8208},
        {"whole frames only", 8192, {4096, 4096}, 8192},
    };
    for (const auto &c : cases) {
        log::CaptureSink logs;
        test::TempDir dir;
        const fs::path path = dir.path() / "rec.flac";
        FlacRecorderOutput out(path, 48000, 16, 2);
        ASSERT_TRUE(out.start()) << c.name;
        // Render-sized blocks, the last one shorter.
        for (size_t at = 0; at < c.frames; at += 480)
            ASSERT_TRUE(out.write_pcm(ramp(at, std::min<size_t>(480, c.frames - at)))) << c.name;
        // The short last frame is encoded here, so the counters below are complete only after this
        // call.
        out.stop();
        EXPECT_EQ(out.frames_written(), c.blocks.size()) << c.name;
        // Counts samples per channel and includes the padding.
        EXPECT_EQ(out.total_samples(), c.total) << c.name;

        const FlacRecorderOutputDecoded d = flac_recorder_output_decode(path);
        ASSERT_TRUE(d.ok) << c.name;
        EXPECT_EQ(d.metadata_blocks, 1u) << c.name; // libFLAC's own metadata is not in the file
        EXPECT_EQ(d.total, c.total) << c.name;
        EXPECT_EQ(d.block_sizes, c.blocks) << c.name;
        // Must stop the test on a mismatch, since the loops below index d.left up to c.total.
        ASSERT_EQ(d.left.size(), c.total) << c.name;
        const TapBlock want = ramp(0, c.frames);
        // Collected in one flag, so a broken recording gives one failure and not thousands.
        bool same = true;
        for (size_t i = 0; i < c.frames; ++i)
            same = same && d.left[i] == float_to_pcm_int(want.samples[2 * i], 16);
        // The samples past the real audio must be silence.
        for (size_t i = c.frames; i < c.total; ++i)
            same = same && d.left[i] == 0;
        EXPECT_TRUE(same) << c.name << ": samples differ";
        EXPECT_TRUE(logs.contains(
            Level::Info,
            fmt::format("[flac_recorder] closed '{}' (wrote {} total samples across {} frames)",
                        path.string(), c.total, c.blocks.size()),
            kFlacRecorderOutputLog))
            << c.name;
    }
}

TEST(FlacRecorderOutput, HeaderAtStartAndRewrittenAtStop) {
    log::CaptureSink logs;
    test::TempDir dir;
    const fs::path path = dir.path() / "sub" / "rec.flac";
    FlacRecorderOutput out(path, 44100, 24, 2);
    EXPECT_TRUE(out.write_pcm(ramp(0, 480))); // before start: kept nowhere
    // Stopping a recorder that was never started is allowed and logs nothing.
    out.stop();
    EXPECT_TRUE(logs.records().empty());
    ASSERT_TRUE(out.start());
    EXPECT_TRUE(logs.contains(Level::Info,
                              fmt::format("[flac_recorder] started continuous recording '{}' "
                                          "(24-bit, 44100Hz, 2ch, block_size=4096)",
                                          path.string()),
                              kFlacRecorderOutputLog));
    // Read while the recording is still open, so the header must already be in the file and not in
    // a buffer.
    const auto at_start = file_bytes(path);
    // Four bytes of marker, four of block header and 34 of STREAMINFO.
    ASSERT_EQ(at_start.size(), 42u);
    const auto header = flac_recorder_header(44100, 2, 24, 0);
    EXPECT_EQ(at_start, std::vector<uint8_t>(header.begin(), header.end()));
    EXPECT_EQ(std::string(at_start.begin(), at_start.begin() + 4), "fLaC");
    EXPECT_EQ(at_start[4], 0x80); // last block, STREAMINFO
    // Low byte of the 24-bit block length, which is the size of STREAMINFO.
    EXPECT_EQ(at_start[7], 34);

    for (size_t at = 0; at < 9000; at += 480)
        ASSERT_TRUE(out.write_pcm(ramp(at, 480)));
    out.stop();
    EXPECT_TRUE(out.write_pcm(ramp(0, 480))); // after stop: kept nowhere
    const auto done = file_bytes(path);
    const auto final_header = flac_recorder_header(44100, 2, 24, out.total_samples());
    // Only the total may differ from the header written at start, and it must equal the recorder's
    // own count.
    EXPECT_EQ(std::vector<uint8_t>(done.begin(), done.begin() + 42),
              std::vector<uint8_t>(final_header.begin(), final_header.end()));
    const FlacRecorderOutputDecoded d = flac_recorder_output_decode(path);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rate, 44100u);
    EXPECT_EQ(d.channels, 2u);
    EXPECT_EQ(d.bits, 24u);
    EXPECT_EQ(d.total, 9120u); // 19 blocks of 480
    // A single sample is enough to show the 24-bit scaling. Sample 100 lies within the first
    // block, where the ramp started at 0.
    EXPECT_EQ(d.left[100], float_to_pcm_int(ramp(100, 1).samples[0], 24));

    // Stopped without a sample: the 42-byte header, total 0.
    FlacRecorderOutput empty(dir.path() / "empty.flac", 48000, 16, 2);
    ASSERT_TRUE(empty.start());
    empty.stop();
    const auto e = file_bytes(dir.path() / "empty.flac");
    const auto zero = flac_recorder_header(48000, 2, 16, 0);
    EXPECT_EQ(e, std::vector<uint8_t>(zero.begin(), zero.end()));

    // A later start never replaces the recording.
    ASSERT_TRUE(out.start());
    out.stop();
    EXPECT_EQ(file_bytes(path), done);
    // The new recording gets "_1" before the extension. It holds just the header, as it was
    // stopped without a sample.
    EXPECT_EQ(file_bytes(dir.path() / "sub" / "rec_1.flac").size(), 42u);
}

TEST(FlacRecorderOutput, StartFailures) {
    test::TempDir dir;
    dir.write_file("blocked", "a regular file");
    struct Case {
        const char *name;
        fs::path path;
        uint32_t rate;
        uint32_t bits;
        std::string want;
    };
    const Case cases[] = {
        {"folder blocked by a file", dir.path() / "blocked" / "r.flac", 48000, 16,
         "Not a directory (os error 20)"},
        {"rate 0", dir.path() / "r0.flac", 0, 16,
         "invalid flac stream info: sample rate 0 Hz out of range"},
        {"2 bits", dir.path() / "b2.flac", 48000, 2,
         "invalid flac stream info: 2 bits per sample out of range"},
    };
    for (const auto &c : cases) {
        FlacRecorderOutput out(c.path, c.rate, c.bits, 2);
        auto started = out.start();
        ASSERT_FALSE(started) << c.name;
        EXPECT_EQ(started.error().text(), c.want) << c.name;
        // A failed start leaves the recorder not started, so blocks are accepted and dropped, and
        // the stop after it does no harm.
        EXPECT_TRUE(out.write_pcm(ramp(0, 480))) << c.name;
        out.stop();
    }
}

// The file size limit of the process makes a frame's write fail with the system's text.
TEST(FlacRecorderOutput, AFrameLostToTheDiskIsTheWritesError) {
    log::CaptureSink logs;
    test::TempDir dir;
    const fs::path path = dir.path() / "full.flac";
    FlacRecorderOutput out(path, 48000, 16, 2);
    ASSERT_TRUE(out.start());

    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with error 27 instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Keeps the hard limit, so the soft one can be raised again afterwards.
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::optional<std::string> error;
    // Most calls only collect samples. The earliest that can fail is the ninth, where 9 * 480 =
    // 4320 frames first complete a 4096 frame. The loop ends at the first error.
    for (size_t at = 0; at < 48000 && !error; at += 480)
        if (auto w = out.write_pcm(ramp(at, 480)); !w)
            error = w.error().text();
    // Restored before the next assertion, because a failed ASSERT leaves the test at once and
    // would keep the limit for later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_TRUE(error);
    const std::string want =
        fmt::format("disk write error for '{}': File too large (os error 27)", path.string());
    EXPECT_EQ(*error, want);
    // Said once by the pipeline that calls it, not per frame here.
    EXPECT_FALSE(logs.contains(Level::Error, "[flac_recorder] " + want, kFlacRecorderOutputLog));
    // The next blocks go on, and the stop still completes the header.
    EXPECT_TRUE(out.write_pcm(ramp(0, 480)));
    out.stop();
    const auto b = file_bytes(path);
    // The total comes from the recorder's own counter, so header and counter must agree even after
    // a lost frame.
    const auto header = flac_recorder_header(48000, 2, 16, out.total_samples());
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 42),
              std::vector<uint8_t>(header.begin(), header.end()));
}

} // namespace
} // namespace zorvi::audio
