// The WAV recorder on a real folder: sizes and sample bytes per depth, the start and write
// error texts, the size limit (lowered) that finishes a file on a whole frame and goes on in
// the next free name, and never replacing what it recorded.
#include "audio/outputs/wav_recorder/wav_recorder_output.hpp"

#include "platform/log.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace zorvi::audio {
namespace {

namespace fs = std::filesystem;
using Level = log::Level;
// Runs a WavRecorderOutput through start, write_pcm and stop, then reads the finished file back as
// raw bytes and compares header fields and samples at fixed offsets, without a WAV reader. Two
// helpers make stereo input, one of a constant value and one of numbered frames. Each test records
// into temporary folders of its own. The log checks expect their lines under this target.
constexpr std::string_view kWavRecorderOutputLog = "app_lib::audio::outputs::wav_recorder::output";

// A file that cannot be opened gives an empty vector, so the callers' size checks are what catch a
// missing recording.
std::vector<uint8_t> wav_recorder_output_file_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// There is no bounds check: four bytes must exist from `at` on. Each byte is widened before its
// shift, as a top byte of 0x80 or more would not fit a signed int. Example: 80 BB 00 00 reads as
// 48000.
uint32_t wav_recorder_output_u32_at(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}
uint16_t wav_recorder_output_u16_at(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

TapBlock block(size_t frames, float value) {
    TapBlock b;
    // Two interleaved channels: 960 frames are 1920 samples.
    b.samples.assign(frames * 2, value);
    b.sample_rate = 48000;
    return b;
}

// Frames numbered in their left sample (n / 1000), so a split shows where it fell.
TapBlock numbered(size_t first, size_t frames) {
    TapBlock b;
    for (size_t i = 0; i < frames; ++i) {
        // The right channel stays silent, so the left sample alone tells the frame: number 150 is
        // stored as 0.15.
        b.samples.push_back(static_cast<float>(first + i) / 1000.0f);
        b.samples.push_back(0.0f);
    }
    return b;
}

TEST(WavRecorderOutput, SizesAndSampleBytesPerDepth) {
    struct Case {
        const char *name;
        uint16_t depth;
        float value;
        size_t header;
        uint16_t format_tag;
        std::vector<uint8_t> first_sample; // little-endian, as stored
    };
    // Integer samples are scaled by the largest positive value and truncated: 0.5 * 32767 =
    // 16383.5 becomes 16383. 1.25 is kept as it is in float. Depths of 24 and 32 use the
    // extensible format, tag 0xFFFE, whose format chunk is 24 bytes longer, hence 68 instead of
    // 44.
    const Case cases[] = {
        {"16-bit", 16, 0.5f, 44, 1, {0xFF, 0x3F}}, // 16383
        {"32-bit float, unclamped", 32, 1.25f, 68, 0xFFFE, {0x00, 0x00, 0xA0, 0x3F}},
        {"24-bit at its own depth", 24, 0.5f, 68, 0xFFFE, {0xFF, 0xFF, 0x3F}}, // 4194303
        {"8-bit, unsigned", 8, 0.5f, 44, 1, {191}},                            // 63 + 128
    };
    for (const auto &c : cases) {
        test::TempDir dir;
        const fs::path path = dir.path() / "rec.wav";
        WavRecorderOutput out(path, 48000, c.depth, 2);
        ASSERT_TRUE(out.start()) << c.name;
        ASSERT_TRUE(out.write_pcm(block(960, c.value))) << c.name;
        out.stop();
        const auto b = wav_recorder_output_file_bytes(path);
        // The length of the expected sample doubles as the bytes per sample: at 24 bits this is
        // 960 * 2 * 3 = 5760.
        const size_t data = 960 * 2 * c.first_sample.size();
        ASSERT_EQ(b.size(), c.header + data) << c.name;
        // The RIFF size leaves out its own 8-byte chunk header, so a 5828-byte file states 5820.
        EXPECT_EQ(wav_recorder_output_u32_at(b, 4), c.header + data - 8) << c.name;
        // The data size is the last field before the samples, at offset 40 or 64 depending on the
        // header.
        EXPECT_EQ(wav_recorder_output_u32_at(b, c.header - 4), data) << c.name;
        EXPECT_EQ(wav_recorder_output_u16_at(b, 20), c.format_tag) << c.name;
        EXPECT_EQ(wav_recorder_output_u32_at(b, 24), 48000u) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + c.header,
                                       b.begin() + c.header + c.first_sample.size()),
                  c.first_sample)
            << c.name;
        if (c.depth == 32) { // the IEEE-float sub-format
            // The sub-format identifier starts at offset 44 in the extensible header, and its
            // first byte holds the format code: 3 is IEEE float, where integer PCM would be 1.
            EXPECT_EQ(b[44], 3) << c.name;
        }
    }
    // The example of the format: one 960-frame 16-bit block is 3884 bytes.
    test::TempDir dir;
    WavRecorderOutput out(dir.path() / "one.wav", 48000, 16, 2);
    ASSERT_TRUE(out.start());
    ASSERT_TRUE(out.write_pcm(block(960, 0.1f)));
    out.stop();
    const auto b = wav_recorder_output_file_bytes(dir.path() / "one.wav");
    EXPECT_EQ(b.size(), 3884u);
    EXPECT_EQ(wav_recorder_output_u32_at(b, 4), 3876u);
    EXPECT_EQ(wav_recorder_output_u32_at(b, 40), 3840u);
}

TEST(WavRecorderOutput, WritesOutsideStartAndStopAndTheLogLines) {
    // The sink has to exist before the recorder does anything, or the check for silence before the
    // start would prove nothing.
    log::CaptureSink logs;
    test::TempDir dir;
    const fs::path path = dir.path() / "a" / "b" / "rec.wav";
    WavRecorderOutput out(path, 44100, 16, 2);
    EXPECT_EQ(out.output_id(), path.string());
    EXPECT_TRUE(out.write_pcm(block(10, 0.5f))); // before start: nothing
    out.stop();                                  // never started: nothing logged
    EXPECT_TRUE(logs.records().empty());
    EXPECT_FALSE(fs::exists(path));

    ASSERT_TRUE(out.start()); // the folders are made
    EXPECT_TRUE(fs::exists(path));
    ASSERT_TRUE(out.write_pcm(block(10, 0.5f)));
    out.stop();
    EXPECT_TRUE(out.write_pcm(block(10, 0.5f))); // after stop: nothing
    // Only the middle write counts: 10 frames * 2 channels * 2 bytes = 40. The writes before start
    // and after stop report success but add nothing.
    EXPECT_EQ(wav_recorder_output_file_bytes(path).size(), 44u + 40u);
    EXPECT_TRUE(logs.contains(
        Level::Info,
        fmt::format("[wav_recorder] opened '{}' (16-bit, 44100Hz, 2ch)", path.string()),
        kWavRecorderOutputLog));
    EXPECT_TRUE(logs.contains(Level::Info,
                              fmt::format("[wav_recorder] finalized '{}'", path.string()),
                              kWavRecorderOutputLog));
    // The blocks say 48000 Hz, yet the header has the 44100 given to the constructor: the recorder
    // does not take its rate from the data.
    EXPECT_EQ(wav_recorder_output_u32_at(wav_recorder_output_file_bytes(path), 24), 44100u);
}

TEST(WavRecorderOutput, StartFailures) {
    test::TempDir dir;
    dir.write_file("blocked", "a regular file");
    fs::create_directories(dir.path() / "taken.wav");
    struct Case {
        const char *name;
        fs::path path;
        uint16_t depth;
        std::string want;
    };
    // The first failure comes from making the folders, so it has the plain system text; the other
    // two come from opening the writer and name the file. An unsupported depth is found at start,
    // not when the object is built.
    const Case cases[] = {
        {"folder blocked by a file", dir.path() / "blocked" / "rec.wav", 16,
         "Not a directory (os error 20)"},
        {"a folder at the path", dir.path() / "taken.wav", 16,
         fmt::format("WavWriter cannot create '{}': Is a directory (os error 21)",
                     (dir.path() / "taken.wav").string())},
        {"a depth the writer refuses", dir.path() / "d20.wav", 20,
         fmt::format("WavWriter cannot create '{}': unsupported WAV format: 20-bit integer samples",
                     (dir.path() / "d20.wav").string())},
    };
    for (const auto &c : cases) {
        WavRecorderOutput out(c.path, 48000, c.depth, 2);
        auto started = out.start();
        ASSERT_FALSE(started) << c.name;
        EXPECT_EQ(started.error().text(), c.want) << c.name;
        // A failed start leaves the recorder as if never started: writes are dropped and report
        // success, so the caller must keep the start error.
        EXPECT_TRUE(out.write_pcm(block(4, 0.5f))) << c.name; // still not started
    }
}

// A limit of 100 frames of 16-bit stereo: RIFF size 36 + 400 at most.
TEST(WavRecorderOutput, SizeLimitFinishesOnAWholeFrameAndGoesOnInTheNextFreeName) {
    log::CaptureSink logs;
    test::TempDir dir;
    dir.write_file("rec_1.wav", "someone else's"); // taken: the next free name is rec_2.wav
    const fs::path path = dir.path() / "rec.wav";
    // One byte short of 101 frames still holds only 100.
    WavRecorderOutput out(path, 48000, 16, 2, 36 + 403);
    ASSERT_TRUE(out.start());
    // Five blocks of 50: the first two fill rec.wav, the next two rec_2.wav, and the last opens
    // rec_3.wav. Each change of file falls between two blocks here.
    for (size_t first = 0; first < 250; first += 50)
        ASSERT_TRUE(out.write_pcm(numbered(first, 50))) << first;
    // The current path follows the file being written and no longer equals the path given at
    // construction.
    EXPECT_EQ(out.current_path(), dir.path() / "rec_3.wav");
    out.stop();

    const fs::path files[] = {path, dir.path() / "rec_2.wav", dir.path() / "rec_3.wav"};
    const size_t frames[] = {100, 100, 50};
    size_t next = 0;
    for (size_t i = 0; i < 3; ++i) {
        const auto b = wav_recorder_output_file_bytes(files[i]);
        // Four bytes per frame: 444, 444 and 244 bytes with the header.
        ASSERT_EQ(b.size(), 44 + frames[i] * 4) << files[i];
        EXPECT_EQ(wav_recorder_output_u32_at(b, 4), b.size() - 8) << files[i];
        EXPECT_EQ(wav_recorder_output_u32_at(b, 40), frames[i] * 4) << files[i];
        EXPECT_LE(wav_recorder_output_u32_at(b, 4), 36u + 403u) << files[i];
        // Each file goes on with the frame after the last one of the one before.
        const int16_t first = static_cast<int16_t>(b[44] | b[45] << 8);
        // The same scaling and truncation as in the recorder: the second file starts with frame
        // 100, 0.1 * 32767 = 3276, and the third with frame 200, 6553. A lost or repeated frame at
        // the split would shift these.
        EXPECT_EQ(first, static_cast<int16_t>(static_cast<float>(next) / 1000.0f * 32767.0f))
            << files[i];
        next += frames[i];
    }
    // The file that was already there keeps its size: its name was skipped, not written over.
    EXPECT_EQ(wav_recorder_output_file_bytes(dir.path() / "rec_1.wav").size(),
              std::string("someone else's").size());
    EXPECT_TRUE(logs.contains(
        Level::Info,
        fmt::format("[wav_recorder] '{}' reached the WAV size limit; continuing in '{}'",
                    path.string(), files[1].string()),
        kWavRecorderOutputLog));
    // A file left because of the limit is finalized as well, not just the one open at stop.
    EXPECT_TRUE(logs.contains(Level::Info,
                              fmt::format("[wav_recorder] finalized '{}'", files[1].string()),
                              kWavRecorderOutputLog));

    // A limit below one frame cannot hold anything: the write fails instead of looping.
    WavRecorderOutput tiny(dir.path() / "tiny.wav", 48000, 16, 2, 36 + 3);
    // The start succeeds because an empty file has a RIFF size of 36, within the limit of 39. The
    // first 4-byte frame would make it 40.
    ASSERT_TRUE(tiny.start());
    auto written = tiny.write_pcm(block(1, 0.5f));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "WavWriter cannot write sample: WAV size limit reached");
    tiny.stop();
}

TEST(WavRecorderOutput, ALaterStartNeverReplacesTheRecording) {
    test::TempDir dir;
    const fs::path path = dir.path() / "rec.wav";
    WavRecorderOutput out(path, 48000, 32, 2);
    ASSERT_TRUE(out.start());
    ASSERT_TRUE(out.write_pcm(block(100, 0.5f)));
    out.stop();
    // The same object is started again while its first file exists, so it moves on to rec_1.wav.
    ASSERT_TRUE(out.start());
    ASSERT_TRUE(out.write_pcm(block(10, 0.5f)));
    out.stop();
    // Float stereo takes 8 bytes a frame: 800 bytes for the first recording and 80 for the second,
    // each after its own 68-byte header.
    EXPECT_EQ(wav_recorder_output_file_bytes(path).size(), 68u + 800u);
    EXPECT_EQ(wav_recorder_output_file_bytes(dir.path() / "rec_1.wav").size(), 68u + 80u);
}

TEST(NextFreePath, NumbersBeforeTheExtension) {
    test::TempDir dir;
    dir.write_file("show.wav", "x");
    dir.write_file("show_1.wav", "x");
    EXPECT_EQ(next_free_path(dir.path() / "show.wav"), dir.path() / "show_2.wav");
    // The given path itself is not tested: "bare" does not exist, and the answer is still bare_1.
    // Callers ask only once they know that the plain name is taken.
    EXPECT_EQ(next_free_path(dir.path() / "bare"), dir.path() / "bare_1");
    // A check that follows links would call this name free, since the target is missing; the link
    // itself has to count.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "link_1.flac"); // dangling: taken
    EXPECT_EQ(next_free_path(dir.path() / "link.flac"), dir.path() / "link_2.flac");
}

} // namespace
} // namespace zorvi::audio
