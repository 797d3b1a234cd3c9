// The file output on a real folder: creation, appending on a later start, the write buffer, the
// system's error texts and its log lines.
#include "audio/outputs/file_recorder/file_recorder_output.hpp"

#include "platform/log.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace zorvi::audio {
namespace {

namespace fs = std::filesystem;
using Level = log::Level;
// Drives FileRecorderOutput through start(), write_encoded() and stop(), then compares the bytes
// on disk and the captured log lines. Writes outside a started span succeed and are dropped. In
// between, data passes through a buffer, so the size on disk lags behind what was written until
// stop(). The first start of an object empties the file, while later starts of the same object add
// to it. The constant is the log source expected on the recorder's lines.
constexpr std::string_view kFileRecorderOutputLog =
    "app_lib::audio::outputs::file_recorder::output";

std::vector<uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Read in binary so the bytes come back unchanged. A missing file gives an empty string.
std::string contents(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uintmax_t size_on_disk(const fs::path &path) {
    std::error_code ec;
    auto n = fs::file_size(path, ec);
    // A missing file counts as 0 bytes, where file_size() itself would return the largest
    // uintmax_t value along with the error.
    return ec ? 0 : n;
}

TEST(FileRecorderOutput, FirstStartCreatesAndLaterStartsAppend) {
    log::CaptureSink logs;
    test::TempDir dir;
    // Neither "rec" nor "day" exists yet, so start() has to create both folders.
    const fs::path path = dir.path() / "rec" / "day" / "show.mp3";
    FileRecorderOutput out(path);
    EXPECT_EQ(out.output_id(), path.string());

    EXPECT_TRUE(out.write_encoded(bytes_of("early"))); // before start: nothing written
    ASSERT_TRUE(out.start());
    EXPECT_TRUE(out.write_encoded(bytes_of("abc")));
    out.stop();
    EXPECT_TRUE(out.write_encoded(bytes_of("late"))); // after stop: nothing written
    EXPECT_EQ(contents(path), "abc");

    // A restart (a reconnect, a retried final packet) continues the same file.
    ASSERT_TRUE(out.start());
    EXPECT_TRUE(out.write_encoded(bytes_of("def")));
    out.stop();
    EXPECT_EQ(contents(path), "abcdef");

    const std::string opened = fmt::format("[file_recorder] opened '{}'", path.string());
    const std::string closed = fmt::format("[file_recorder] closed '{}'", path.string());
    EXPECT_TRUE(logs.contains(Level::Info, opened, kFileRecorderOutputLog));
    EXPECT_TRUE(logs.contains(Level::Info, closed, kFileRecorderOutputLog));
    // Each of the two start and stop pairs logs its own line. The writes outside them add none.
    EXPECT_EQ(logs.count(opened), 2u);
    EXPECT_EQ(logs.count(closed), 2u);
}

// Only the object's own earlier recording is continued. Content left by something else is dropped
// at the first start.
TEST(FileRecorderOutput, FirstStartEmptiesAFileAlreadyThere) {
    test::TempDir dir;
    const fs::path path = dir.write_file("old.mp3", "stale bytes");
    FileRecorderOutput out(path);
    ASSERT_TRUE(out.start());
    EXPECT_TRUE(out.write_encoded(bytes_of("new")));
    out.stop();
    EXPECT_EQ(contents(path), "new");
}

// What reaches the disk after each write: runs that fit stay in the 8192-byte buffer; one that
// does not fit writes the buffer out first; one at least as large as the buffer goes straight
// to the file.
TEST(FileRecorderOutput, WritesGoThroughAnEightKilobyteBuffer) {
    struct Step {
        size_t bytes;
        // File size right after this write, while the output is still open.
        uintmax_t on_disk;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    // In the first case 8191 + 1 bytes fill the buffer and stay there, and the next byte pushes
    // out all 8192. In the third, the held byte goes out before the 8192-byte run, giving 8193,
    // and 20000 more make 28193. In the last, 5000 + 4000 is over 8192, so the 5000 are written
    // and the 4000 are held.
    const std::vector<Case> cases = {
        {"fills the buffer exactly", {{8191, 0}, {1, 0}, {1, 8192}}},
        {"a whole buffer's run on an empty buffer", {{8192, 8192}, {10, 8192}}},
        {"a large run writes the held bytes first", {{1, 0}, {8192, 8193}, {20000, 28193}}},
        {"a small run that does not fit", {{5000, 0}, {4000, 5000}}},
    };
    for (const auto &c : cases) {
        test::TempDir dir;
        const fs::path path = dir.path() / "b.mp3";
        FileRecorderOutput out(path);
        ASSERT_TRUE(out.start()) << c.name;
        uintmax_t total = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            // Each step writes its own letter, so swapped or lost runs show up in the content
            // check below.
            std::vector<uint8_t> run(c.steps[i].bytes, static_cast<uint8_t>('a' + i));
            ASSERT_TRUE(out.write_encoded(run)) << c.name;
            total += run.size();
            EXPECT_EQ(size_on_disk(path), c.steps[i].on_disk) << c.name << ", step " << i;
        }
        out.stop();
        // stop() writes out what the buffer still holds, for example the last 4000 bytes of the
        // 9000 in the last case.
        EXPECT_EQ(size_on_disk(path), total) << c.name;
        // Order kept across buffered and direct writes.
        const std::string all = contents(path);
        std::string want;
        for (size_t i = 0; i < c.steps.size(); ++i)
            want.append(c.steps[i].bytes, static_cast<char>('a' + i));
        EXPECT_EQ(all, want) << c.name;
    }
}

TEST(FileRecorderOutput, FailuresCarryTheSystemText) {
    test::TempDir dir;
    dir.write_file("blocked", "a regular file");
    fs::create_directories(dir.path() / "a_folder");
    struct Case {
        const char *name;
        fs::path path;
        std::string want;
    };
    // Error 20 comes from a regular file standing where a folder is needed, at either depth. Error
    // 21 comes from opening a folder for writing.
    const std::vector<Case> cases = {
        {"folder blocked by a file", dir.path() / "blocked" / "x.opus",
         "Not a directory (os error 20)"},
        {"deeper below the file", dir.path() / "blocked" / "sub" / "x.opus",
         "Not a directory (os error 20)"},
        {"the path is a folder", dir.path() / "a_folder", "Is a directory (os error 21)"},
    };
    for (const auto &c : cases) {
        FileRecorderOutput out(c.path);
        auto started = out.start();
        ASSERT_FALSE(started) << c.name;
        EXPECT_EQ(started.error().text(), c.want) << c.name;
        EXPECT_TRUE(out.write_encoded(bytes_of("x"))) << c.name; // still not started
    }
}

TEST(FileRecorderOutput, AFullDiskFailsTheWriteAndIsLoggedAtStop) {
    log::CaptureSink logs;
    // On Linux /dev/full opens normally, but every write to it fails with "no space left".
    FileRecorderOutput out("/dev/full");
    ASSERT_TRUE(out.start());
    EXPECT_TRUE(out.write_encoded(bytes_of("held in the buffer")));
    // A run of 8192 bytes cannot join the 18 bytes already held, so this call has to reach the
    // device and gets its error.
    auto direct = out.write_encoded(std::vector<uint8_t>(8192, 0));
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().text(), "No space left on device (os error 28)");
    out.stop();
    // stop() has no result to return, so a failed last write can only be seen in the log. The
    // closed line still follows.
    EXPECT_TRUE(logs.contains(
        Level::Error,
        "[file_recorder] flush error for '/dev/full': No space left on device (os error 28)",
        kFileRecorderOutputLog));
    EXPECT_TRUE(
        logs.contains(Level::Info, "[file_recorder] closed '/dev/full'", kFileRecorderOutputLog));
}

TEST(FileRecorderOutput, NeverStartedStillLogsClosed) {
    log::CaptureSink logs;
    FileRecorderOutput out("never/started.mp3");
    out.stop();
    EXPECT_TRUE(logs.contains(Level::Info, "[file_recorder] closed 'never/started.mp3'",
                              kFileRecorderOutputLog));
    // One record means no flush error either: without a start there is nothing to write out, and
    // no folder is made.
    EXPECT_EQ(logs.records().size(), 1u);
    EXPECT_FALSE(fs::exists("never"));
}

TEST(FileRecorderOutput, IdOfAPathThatIsNotUtf8) {
    test::TempDir dir;
    const fs::path path = dir.path() / "show\xff\xfe.mp3";
    FileRecorderOutput out(path);
    // The id must be valid UTF-8, so each of the two bad bytes becomes U+FFFD, which is EF BF BD
    // in UTF-8.
    EXPECT_EQ(out.output_id(), dir.path().string() + "/show\xEF\xBF\xBD\xEF\xBF\xBD.mp3");
    // The file itself gets the bytes as given.
    ASSERT_TRUE(out.start());
    out.stop();
    EXPECT_TRUE(fs::exists(path));
}

} // namespace
} // namespace zorvi::audio
