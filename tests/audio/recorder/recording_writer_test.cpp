// One recording file: its names, its free-name rule, WAV sizes and the size cap, and a finish
// whose part file is gone.
#include "audio/recorder/recording_writer.hpp"

#include "file_size_limit.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace zorvi::audio {
namespace {

namespace fs = std::filesystem;

// Months count from 0 and years from 1900. The weekday and the day of the year stay 0, which the
// names do not use.
std::tm at_2025_01_01_06_00() {
    std::tm t{};
    t.tm_year = 125;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_hour = 6;
    return t;
}

std::vector<uint8_t> recording_writer_bytes_of(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The four bytes are read in the host's order, which matches the file's on a little-endian
// machine. `at + 4` must lie within `b`. memcpy is used because the offset need not be aligned for
// a uint32_t.
uint32_t recording_writer_u32_at(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST(RecordingNames, ProgrammeAndComplianceNames) {
    struct Case {
        const char *title;
        const char *format;
        const char *name;
    };
    // Letters outside ASCII and the hyphen are kept, and underscores at either end are trimmed. A
    // title with nothing left still keeps the underscore before the date. Only "wav", in any case,
    // gives a WAV; other formats, the empty one and "wave" among them, fall back to mp3.
    const Case cases[] = {
        {"Morning Show: Live!", "mp3", "Morning_Show__Live_20250101_060000.mp3"},
        {"!!!", "mp3", "_20250101_060000.mp3"},
        {"Café-Talk", "WAV", "Café-Talk_20250101_060000.wav"},
        {"__News__", "flac", "News_20250101_060000.mp3"},
        {"News", "", "News_20250101_060000.mp3"},
        {"News", "wave", "News_20250101_060000.mp3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(program_file_name(c.title, c.format, at_2025_01_01_06_00()), c.name);
    }
    EXPECT_EQ(compliance_file_name("/logs", "Wav", at_2025_01_01_06_00()),
              fs::path("/logs/compliance_2025-01-01_06-00-00.wav"));
    EXPECT_EQ(part_path_of("/r/a.mp3"), fs::path("/r/a.mp3.part"));
}

TEST(RecordingNames, TakenFinalOrPartNamesGetTheNextNumberAndNothingIsReplaced) {
    test::TempDir dir;
    const fs::path wanted = dir.path() / "show.mp3";
    // A free name is returned unchanged, without a number.
    EXPECT_EQ(free_recording_path(wanted), wanted);
    dir.write_file("show.mp3", "old");
    dir.write_file("show_1.mp3.part", "running");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "show_2.mp3"); // dangling
    // Three names are taken in three ways: show.mp3 by a file, show_1 by a recording still in its
    // part file, show_2 by a link to nothing. fs::exists follows links and would call the last one
    // free, so the check has to look at the link itself.
    EXPECT_EQ(free_recording_path(wanted), dir.path() / "show_3.mp3");

    const fs::path part = dir.write_file("new.part", "new");
    auto renamed = rename_without_replacing(part, wanted);
    ASSERT_TRUE(renamed) << renamed.error().text();
    // show_1 is free here although show_1.mp3.part exists: the rename looks at final names, while
    // the search for a new recording's name looks at part names too.
    EXPECT_EQ(*renamed, dir.path() / "show_1.mp3");
    EXPECT_EQ(recording_writer_bytes_of(wanted), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_FALSE(fs::exists(part));
}

TEST(RecordingWriter, WavSizesCountTwoBytesPerSampleAndTheHeaderIsCompleted) {
    test::TempDir dir;
    // The folder "sub" does not exist; open() makes it.
    const fs::path final_path = dir.path() / "sub" / "a.wav";
    auto w = RecordingWriter::open(final_path, "wAv", 44100, 192);
    ASSERT_TRUE(w) << w.error().text();
    EXPECT_TRUE(fs::exists(part_path_of(final_path)));
    std::vector<float> block(960, 0.5f);
    ASSERT_TRUE(w->write_block(block));
    // An empty block is accepted as a success and leaves the count as it was.
    ASSERT_TRUE(w->write_block({}));
    EXPECT_EQ(w->bytes_written(), 1920u);
    auto done = w->finish();
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(*done, final_path);
    EXPECT_FALSE(fs::exists(part_path_of(final_path)));
    const auto b = recording_writer_bytes_of(final_path);
    ASSERT_EQ(b.size(), 44u + 1920u);
    // The RIFF size leaves out its own first 8 bytes: 1964 - 8 = 1956. The writer can fill in both
    // size fields only once the length is known, at the finish.
    EXPECT_EQ(recording_writer_u32_at(b, 4), b.size() - 8);
    EXPECT_EQ(recording_writer_u32_at(b, 24), 44100u);
    EXPECT_EQ(recording_writer_u32_at(b, 40), 1920u);
    int16_t first;
    std::memcpy(&first, b.data() + 44, 2);
    // 0.5 * 32767 is 16383.5, cut off and not rounded to 16384.
    EXPECT_EQ(first, 16383);
}

TEST(RecordingWriter, WavCapStopsAtWholeFramesBelowTheSizeLimit) {
    test::TempDir dir;
    // 36 + 18 bytes: the data may hold 18 bytes, so 4 whole frames (16 bytes) fit.
    auto w = RecordingWriter::open(dir.path() / "cap.wav", "wav", 48000, 128, 36 + 18);
    ASSERT_TRUE(w);
    // Counted in samples: 4 frames of 2 channels. The two bytes left over cannot hold a frame and
    // stay unused.
    EXPECT_EQ(w->samples_left(), 8u);
    std::vector<float> block(10, 0.25f);
    // A block that does not fit is not shortened by the writer. The caller has to cut it to
    // samples_left() and open the next file for the rest.
    EXPECT_FALSE(w->write_block(block)); // refused whole
    EXPECT_EQ(w->bytes_written(), 0u);
    ASSERT_TRUE(w->write_block(std::span<const float>(block).first(8)));
    EXPECT_EQ(w->samples_left(), 0u);
    auto done = w->finish();
    ASSERT_TRUE(done);
    const auto b = recording_writer_bytes_of(*done);
    // 44 + 16 = 60 bytes, giving a RIFF size of 52, below the cap of 54. A fifth frame would make
    // it 56.
    EXPECT_EQ(b.size(), 60u);
    EXPECT_EQ(recording_writer_u32_at(b, 4), 52u);
    EXPECT_EQ(recording_writer_u32_at(b, 40), 16u);
}

TEST(RecordingWriter, Mp3BytesWrittenAreTheFileOnceFinished) {
    test::TempDir dir;
    // A format that is not WAV is encoded as MP3, whatever it is called.
    auto w = RecordingWriter::open(dir.path() / "a.mp3", "flac", 48000, 128);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->is_wav());
    std::vector<float> block(960);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float>((i % 100) / 100.0 - 0.5);
    // 100 blocks of 480 frames make one second, enough for encoded data to come out before the
    // finish.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(w->write_block(block));
    const uint64_t before_flush = w->bytes_written();
    EXPECT_GT(before_flush, 0u);
    auto done = w->finish();
    ASSERT_TRUE(done);
    // The encoder holds samples back until it is flushed, so the finish may add bytes. The count
    // includes them afterwards and can still be read from the finished writer.
    EXPECT_GE(fs::file_size(*done), before_flush);
    EXPECT_EQ(fs::file_size(*done), w->bytes_written());
}

TEST(RecordingWriter, FinishFailsWhenThePartFileIsGone) {
    test::TempDir dir;
    for (const char *format : {"mp3", "wav"}) {
        SCOPED_TRACE(format);
        const fs::path final_path = dir.path() / (std::string("gone.") + format);
        auto w = RecordingWriter::open(final_path, format, 48000, 128);
        ASSERT_TRUE(w);
        // Something is written first, so the failure comes from the missing file and not from an
        // empty recording.
        ASSERT_TRUE(w->write_block(std::vector<float>(960, 0.1f)));
        fs::remove(w->part_path());
        auto done = w->finish();
        ASSERT_FALSE(done);
        // Both formats give the same message, naming the part file and not the final one.
        EXPECT_EQ(done.error().text(),
                  "recording file missing: " + part_path_of(final_path).string());
        EXPECT_FALSE(fs::exists(final_path));
    }
}

// A disk that fills up mid-recording and frees again: the count follows the file, the refused
// blocks are lost whole (a WAV keeps whole frames), the writer goes on by itself afterwards.
TEST(RecordingWriter, AFullDiskLosesTheRefusedBlocksAndTheFileStaysWhole) {
    for (const char *format : {"wav", "mp3"}) {
        SCOPED_TRACE(format);
        test::TempDir dir;
        auto w =
            RecordingWriter::open(dir.path() / (std::string("full.") + format), format, 48000, 128);
        ASSERT_TRUE(w) << w.error().text();
        // The WAV header goes in front of the samples and is not in bytes_written(); an MP3 has no
        // such offset.
        const uint64_t header = w->is_wav() ? 44 : 0;
        // 2048 samples are 4096 bytes of WAV, so two blocks fill one buffer of 8192. As MP3 at 128
        // kbps they are about 341 bytes, which is why the loops allow up to 400 rounds.
        std::vector<float> block(2048);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<float>(std::sin(double(i) * 0.13) * 0.5);
        auto on_disk = [&] { return fs::file_size(w->part_path()) - header; };
        test::FileSizeLimit limit;
        // Room for a little more than two buffers: the third flush is cut short.
        limit.set(header + 2 * 8192 + 1000);
        // Three failures, not one, so that the writer is also seen refusing blocks while it is
        // already failing.
        size_t failed = 0;
        uint64_t full_at = 0;
        for (int i = 0; i < 400 && failed < 3; ++i) {
            const uint64_t before = w->samples_written();
            // Taken before the write, to show that a failed one leaves the file at its old length.
            const uint64_t file_before = on_disk();
            auto r = w->write_block(block);
            if (!r) {
                ++failed;
                full_at = file_before;
                EXPECT_FALSE(r.error().text().empty());
                EXPECT_TRUE(w->failing());
                // Not an equality: samples accepted earlier but still in the buffer may be lost
                // with the refused block, and the count then goes down.
                EXPECT_LE(w->samples_written(), before) << "a refused block is not counted";
                EXPECT_EQ(on_disk(), file_before) << "a partial write is taken back";
            }
            EXPECT_GE(w->bytes_written(), on_disk());
            EXPECT_LE(w->bytes_written(), on_disk() + 8192) << "at most one buffer ahead";
        }
        ASSERT_EQ(failed, 3u);
        // At least one whole buffer had reached the file, so the failure came in the middle of a
        // recording and not at its start.
        EXPECT_GT(full_at, 8192u);
        limit.lift();
        size_t written_again = 0;
        // The same writer is used on without being reopened. The loop is needed because failing()
        // need not clear with the first block after the space returns.
        for (int i = 0; i < 400 && w->failing(); ++i)
            written_again += w->write_block(block).has_value();
        EXPECT_FALSE(w->failing());
        EXPECT_GT(written_again, 0u);
        EXPECT_GT(on_disk(), full_at);
        auto done = w->finish();
        ASSERT_TRUE(done) << done.error().text();
        const auto b = recording_writer_bytes_of(*done);
        // Nothing is buffered after the finish, so count and file agree exactly, without the
        // allowance of one buffer made above.
        EXPECT_EQ(b.size(), header + w->bytes_written());
        if (header) {
            EXPECT_EQ(recording_writer_u32_at(b, 40), b.size() - 44);
            EXPECT_EQ((b.size() - 44) % 4, 0u) << "whole frames";
        }
    }
}

TEST(RecordingWriter, OpenOnAFullDiskFailsAndLeavesNoFile) {
    for (const char *format : {"wav", "mp3"}) {
        SCOPED_TRACE(format);
        test::TempDir dir;
        const fs::path final_path = dir.path() / (std::string("none.") + format);
        test::FileSizeLimit limit;
        // Not a single byte can be written, so open() has to notice the full disk itself, for MP3
        // as well, and not leave it to the first block. The part file it had begun must be gone
        // afterwards.
        limit.set(0);
        auto w = RecordingWriter::open(final_path, format, 48000, 128);
        limit.lift();
        ASSERT_FALSE(w);
        EXPECT_FALSE(w.error().text().empty());
        EXPECT_FALSE(fs::exists(part_path_of(final_path)));
        EXPECT_FALSE(fs::exists(final_path));
    }
}

TEST(RecordingWriter, OpenFailsWhenTheFolderCannotBeMade) {
    test::TempDir dir;
    // A regular file in the middle of the path keeps the folder from being made whatever the
    // user's rights. The failure comes back as an error with a text, not as an exception.
    dir.write_file("file", "x");
    auto w = RecordingWriter::open(dir.path() / "file" / "sub" / "a.mp3", "mp3", 48000, 128);
    ASSERT_FALSE(w);
    EXPECT_FALSE(w.error().text().empty());
}

} // namespace
} // namespace zorvi::audio
