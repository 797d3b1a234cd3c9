// The compliance logger on fixed clocks: what counts as a changed configuration, when segments
// change and logs are purged, the free-space reserve and a stalled logger's retries.
#include "audio/recorder/compliance_logger.hpp"

#include "file_size_limit.hpp"
#include "platform/log.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

namespace zorvi::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Time stands still until a test moves it, so limits such as 59 s against 60 s can be hit exactly.
struct FixedClocks {
    std::chrono::steady_clock::time_point mono{std::chrono::hours(1000)};
    std::chrono::system_clock::time_point cal{
        std::chrono::sys_days{std::chrono::year{2025} / std::chrono::January / 1}};
    // The lambdas read the members at each call, so a logger sees later changes; this object must
    // stay in place for as long as the clock is used.
    RecorderClock clock() {
        return {[this] { return mono; }, [this] { return cal; }};
    }
};

// Sets a file's last write to `age` before `now`.
void age_file(const fs::path &p, std::chrono::system_clock::time_point now,
              std::chrono::seconds age) {
    // File times use their own clock, hence the conversion. A negative age puts the file in the
    // future.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(now - age));
}

// A set makes the result independent of the directory's listing order; unfinished `.part` files
// are included.
std::set<std::string> names_in(const fs::path &dir) {
    std::set<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// The logger is built from `cells`, `clocks` and env(), whose lambda reads `free_bytes`, so these
// must stay declared before it.
struct ComplianceLoggerRig {
    test::TempDir dir;
    FixedClocks clocks;
    RecorderCells cells;
    std::map<std::string, uint64_t> free_bytes; // by folder; absent: plenty
    ComplianceLogger logger;
    // 960 samples are 480 stereo frames, 10 ms at 48 kHz. The totals expected below follow from
    // this.
    std::vector<float> block = std::vector<float>(960, 0.1f);

    ComplianceLoggerRig() : logger(cells, clocks.clock(), env()) {}
    RecorderEnvironment env() {
        RecorderEnvironment e;
        e.disk_free = [this](const fs::path &p) -> std::optional<uint64_t> {
            // Without an entry the folder has 2^50 bytes free, so the reserve plays no part unless
            // a test asks for it.
            auto it = free_bytes.find(p.string());
            return it == free_bytes.end() ? uint64_t{1} << 50 : it->second;
        };
        e.rate_hint = [] { return 48000u; };
        return e;
    }
    fs::path folder() const { return dir.path() / "logs"; }
    ConfigureCompliance config(std::string format = "mp3") const {
        ConfigureCompliance c;
        c.folder = folder().string();
        c.format = std::move(format);
        c.bitrate_kbps = 128;
        c.segment_minutes = 0; // one minute
        c.retention_days = 30;
        c.min_free_mb = 0;
        c.enabled = true;
        return c;
    }
    // Both clocks move together, so elapsed time and the age of files stay in step.
    void tick_seconds(int s) {
        clocks.mono += std::chrono::seconds(s);
        clocks.cal += std::chrono::seconds(s);
    }
    std::optional<std::string> path() const { return cells.compliance_file_path.get(); }
    uint32_t count() const { return cells.segment_count.get(); }
};

TEST(ComplianceLogger, OnlyFolderFormatAndBitRateChangeTheSegment) {
    struct Case {
        const char *name;
        void (*edit)(ConfigureCompliance &);
        bool new_segment;
    };
    // Folders are compared as paths, so extra separators make no difference, while the format is
    // compared letter for letter. Retention, reserve and segment length can change under a running
    // segment.
    const Case cases[] = {
        {"same again", [](ConfigureCompliance &) {}, false},
        {"trailing separator", [](ConfigureCompliance &c) { c.folder += "/"; }, false},
        {"doubled separator",
         [](ConfigureCompliance &c) { c.folder.insert(c.folder.rfind('/'), "/"); }, false},
        {"retention, reserve, minutes",
         [](ConfigureCompliance &c) {
             c.retention_days = 1;
             c.min_free_mb = 1;
             c.segment_minutes = 5;
         },
         false},
        {"format case", [](ConfigureCompliance &c) { c.format = "MP3"; }, true},
        {"bit rate", [](ConfigureCompliance &c) { c.bitrate_kbps = 192; }, true},
        {"folder", [](ConfigureCompliance &c) { c.folder += "2"; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ComplianceLoggerRig rig;
        rig.logger.configure(rig.config());
        ASSERT_TRUE(rig.logger.writing());
        const auto first = rig.path();
        rig.logger.on_block(rig.block, 48000); // audio: a replaced segment is kept
        rig.tick_seconds(2);                   // a new segment would get a new name
        log::CaptureSink logs;
        ConfigureCompliance next = rig.config();
        c.edit(next);
        rig.logger.configure(next);
        EXPECT_EQ(rig.path() != first, c.new_segment);
        // A configuration that changes nothing must not log either.
        EXPECT_EQ(logs.records().empty(), !c.new_segment);
        // Replacing a segment through settings is not counted; only a change at the segment's
        // length is.
        EXPECT_EQ(rig.count(), 0u);
        if (c.new_segment) {
            EXPECT_TRUE(fs::exists(*first)) << "the replaced segment is finished";
        }
    }
}

TEST(ComplianceLogger, SegmentsChangeAtTheirLengthAndPurgeAtMostEvery300Seconds) {
    ComplianceLoggerRig rig;
    fs::create_directories(rig.folder());
    const fs::path old_log = rig.folder() / "compliance_old.mp3";
    // Writes the log again, since a purge may have deleted it, and makes it 31 days old, one day
    // past the retention.
    auto aged = [&](const fs::path &p) {
        std::ofstream(p) << "x";
        age_file(p, rig.clocks.cal, std::chrono::days(31));
    };
    aged(old_log);
    rig.logger.configure(rig.config());
    const auto first = rig.path();
    // One second short of the minute: the block is written and the segment stays open.
    rig.tick_seconds(59);
    rig.logger.on_block(rig.block, 48000);
    EXPECT_EQ(rig.count(), 0u);
    EXPECT_EQ(rig.cells.segment_samples.load(), 960u);
    rig.tick_seconds(1);
    rig.logger.on_block(rig.block, 48000); // written to the old segment, then the change
    EXPECT_EQ(rig.count(), 1u);
    EXPECT_NE(rig.path(), first);
    EXPECT_TRUE(fs::exists(*first));
    EXPECT_FALSE(fs::exists(old_log)) << "the first change purges";
    EXPECT_EQ(rig.cells.segment_samples.load(), 0u);
    EXPECT_EQ(rig.cells.compliance_bytes.load(), fs::file_size(*first)) << "what the files hold";

    // Seconds to move on before the next block, and whether that block's segment change also
    // purges.
    struct Step {
        int after;
        bool purges;
    };
    // Exactly 300 s after a purge is not enough; then the clock starts again from the purge.
    for (Step s : {Step{200, false}, Step{100, false}, Step{301, true}, Step{300, false}}) {
        SCOPED_TRACE(s.after);
        aged(old_log);
        rig.tick_seconds(s.after);
        // Each step is longer than the one-minute segment, so each block causes a change. Counted
        // from the last purge, the changes come at 200, 300 and 601 s, which purges, and then at
        // 300 s again.
        rig.logger.on_block(rig.block, 48000);
        EXPECT_EQ(!fs::exists(old_log), s.purges);
    }
    // One change before the loop and four in it.
    EXPECT_EQ(rig.count(), 5u);
    // Disabling keeps the count and the totals.
    rig.logger.configure(ConfigureCompliance{});
    EXPECT_EQ(rig.count(), 5u);
    EXPECT_FALSE(rig.path());
    EXPECT_FALSE(rig.cells.recording_active->load());
    // Six blocks of 10 ms: two before the loop and four in it.
    EXPECT_EQ(rig.cells.total_elapsed_ns.load(), 6u * 10'000'000u);
}

TEST(ComplianceLogger, PurgeTakesOnlyItsOwnLogsOlderThanTheRetention) {
    test::TempDir dir;
    log::CaptureSink logs;
    const auto now = std::chrono::system_clock::time_point{
        std::chrono::sys_days{std::chrono::year{2025} / std::chrono::June / 1}};
    struct Case {
        const char *name;
        std::chrono::seconds age;
        bool deleted;
    };
    // The age must exceed the retention: 30 days exactly stays, one second more goes. The name
    // must start with `compliance_`, underscore included; the extension does not matter, except
    // that `.part` files are spared.
    const Case cases[] = {
        {"compliance_exact.mp3", std::chrono::days(30), false},
        {"compliance_older.mp3", std::chrono::days(30) + 1s, true},
        {"compliance_future.mp3", -60s, false},
        {"compliance_notes.txt", std::chrono::days(31), true},
        {"compliance_x.mp3.part", std::chrono::days(31), false},
        {"compliance.mp3", std::chrono::days(31), false},
        {"recording.mp3", std::chrono::days(31), false},
    };
    for (const Case &c : cases) {
        std::ofstream(dir.path() / c.name) << "x";
        age_file(dir.path() / c.name, now, c.age);
    }
    // The link's name matches and its target is old enough, yet neither may go: only regular files
    // in the folder itself count.
    const fs::path outside = dir.write_file("elsewhere/target.mp3", "x");
    age_file(outside, now, std::chrono::days(40));
    fs::create_symlink(outside, dir.path() / "compliance_link.mp3");
    // A directory with a matching name is neither removed nor searched, so the old log inside it
    // survives.
    fs::create_directory(dir.path() / "compliance_dir");
    dir.write_file("compliance_dir/compliance_inner.mp3", "x");
    age_file(dir.path() / "compliance_dir/compliance_inner.mp3", now, std::chrono::days(40));

    purge_compliance_logs(dir.path(), 30, 0, now, {});
    for (const Case &c : cases)
        EXPECT_EQ(!fs::exists(dir.path() / c.name), c.deleted) << c.name;
    EXPECT_TRUE(fs::is_symlink(dir.path() / "compliance_link.mp3"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(dir.path() / "compliance_dir/compliance_inner.mp3"));
    EXPECT_EQ(logs.count("[recorder] Purging expired compliance log: " +
                         (dir.path() / "compliance_older.mp3").string()),
              1u);

    // Retention 0 counts as one day.
    std::ofstream(dir.path() / "compliance_day.mp3") << "x";
    // One second past a day is enough to be deleted, which shows that 0 does not mean keeping logs
    // for good.
    age_file(dir.path() / "compliance_day.mp3", now, std::chrono::days(1) + 1s);
    purge_compliance_logs(dir.path(), 0, 0, now, {});
    EXPECT_FALSE(fs::exists(dir.path() / "compliance_day.mp3"));
    // A folder that is missing is no failure.
    purge_compliance_logs(dir.path() / "missing", 30, 0, now, {});
}

TEST(ComplianceLogger, BelowTheReserveOldestLogsGoAndTheBlockIsNotWritten) {
    ComplianceLoggerRig rig;
    constexpr uint64_t kMiB = 1048576;
    std::vector<fs::path> logs_on_disk;
    // Each log deleted frees 4 MiB; the reserve is 10 MiB and 4 are free: two must go.
    RecorderEnvironment env;
    // Free space is worked out from the files still present, so it rises during the purge: 4, 8,
    // then 12 MiB, which is the first figure above the reserve of 10.
    env.disk_free = [&](const fs::path &) -> std::optional<uint64_t> {
        uint64_t gone = 0;
        for (const auto &p : logs_on_disk)
            gone += !fs::exists(p);
        return 4 * kMiB + gone * 4 * kMiB;
    };
    ComplianceLogger logger(rig.cells, rig.clocks.clock(), env);
    ConfigureCompliance c = rig.config();
    c.min_free_mb = 10;
    // Configured before the old logs exist, so their deletion below can only come from on_block().
    logger.configure(c);
    for (int i = 0; i < 3; ++i) {
        logs_on_disk.push_back(rig.folder() / ("compliance_" + std::to_string(i) + ".mp3"));
        std::ofstream(logs_on_disk.back()) << "x";
        // The logs are 3, 2 and 1 hours old, far within the retention, so only the reserve can
        // delete them, starting with index 0.
        age_file(logs_on_disk.back(), rig.clocks.cal, std::chrono::hours(3 - i));
    }
    log::CaptureSink logs;
    logger.on_block(rig.block, 48000);
    EXPECT_EQ(rig.cells.compliance_bytes.load(), 0u) << "the block below the reserve";
    EXPECT_FALSE(fs::exists(logs_on_disk[0]));
    EXPECT_FALSE(fs::exists(logs_on_disk[1]));
    EXPECT_TRUE(fs::exists(logs_on_disk[2]));
    EXPECT_EQ(logs.count("[recorder] Disk space safety guard: purging oldest log " +
                         logs_on_disk[0].string()),
              1u);
    EXPECT_TRUE(fs::exists(*rig.path() + ".part")) << "the open segment is never purged";
    // The measure after the purge found room: the next block is written.
    logger.on_block(rig.block, 48000);
    // One block, not two: the one refused below the reserve is not counted.
    EXPECT_EQ(rig.cells.segment_samples.load(), 960u);

    // An unknown figure guards nothing.
    env.disk_free = [](const fs::path &) -> std::optional<uint64_t> { return std::nullopt; };
    ComplianceLogger unmeasured(rig.cells, rig.clocks.clock(), env);
    unmeasured.configure(c);
    unmeasured.on_block(rig.block, 48000);
    // Both loggers add to the same cells: one block written by each.
    EXPECT_EQ(rig.cells.total_elapsed_ns.load(), 2u * 10'000'000u);
    EXPECT_TRUE(fs::exists(logs_on_disk[2]));
}

TEST(ComplianceLogger, StalledLoggerRetriesEveryTenSecondsAndLogsOncePerMinute) {
    ComplianceLoggerRig rig;
    fs::create_directories(rig.dir.path());
    // A regular file at this path makes it impossible to create the folder, so the segment cannot
    // start.
    std::ofstream(rig.folder()) << "a file where the folder should be";
    log::CaptureSink logs;
    rig.logger.configure(rig.config());
    EXPECT_FALSE(rig.logger.writing());
    EXPECT_FALSE(rig.cells.compliance_active.load());
    EXPECT_TRUE(rig.cells.recording_active->load()) << "blocks keep coming while stalled";
    // Matches only the start of the message, because the rest depends on the system's error.
    auto failures = [&] {
        size_t n = 0;
        for (const auto &r : logs.records())
            n += r.message.starts_with("[recorder] Failed to start compliance segment: ");
        return n;
    };
    EXPECT_EQ(failures(), 1u);
    // In each round the tick at 9 s comes too early and the one at 10 s tries again. The retries
    // at 10 to 50 s fail without a log line; the one at 60 s adds the second.
    for (int i = 0; i < 6; ++i) { // 60 s of retries: one more line
        rig.tick_seconds(9);
        rig.logger.tick();
        rig.tick_seconds(1);
        rig.logger.tick();
    }
    EXPECT_EQ(failures(), 2u);
    fs::remove(rig.folder());
    // The cause is gone, but the last attempt was only 5 s ago, so the logger still waits.
    rig.tick_seconds(5);
    rig.logger.tick();
    EXPECT_FALSE(rig.logger.writing()) << "not before 10 s";
    rig.tick_seconds(5);
    rig.logger.tick();
    ASSERT_TRUE(rig.logger.writing());
    EXPECT_TRUE(rig.cells.compliance_active.load());
    EXPECT_TRUE(logs.contains(log::Level::Info,
                              "[recorder] Started 24/7 compliance logger at " + *rig.path()));
}

TEST(ComplianceLogger, FailedRollCountsAndStallsInactive) {
    ComplianceLoggerRig rig;
    rig.logger.configure(rig.config());
    const auto first = rig.path();
    // The open segment moves away with its folder, and a plain file takes the folder's place.
    // Finishing the old segment and starting the next must therefore both fail.
    fs::rename(rig.folder(), rig.dir.path() / "moved");
    std::ofstream(rig.folder()) << "blocked";
    log::CaptureSink logs;
    rig.tick_seconds(60);
    rig.logger.on_block(rig.block, 48000);
    // The change is counted although no new segment could start, and the path keeps naming the old
    // one.
    EXPECT_EQ(rig.count(), 1u);
    EXPECT_FALSE(rig.cells.compliance_active.load());
    EXPECT_EQ(rig.path(), first);
    size_t rolled = 0, missing = 0;
    for (const auto &r : logs.records()) {
        rolled += r.message.starts_with("[recorder] Failed rolling compliance segment: ");
        missing += r.level == log::Level::Error &&
                   r.message.find("recording file missing: ") != std::string::npos;
    }
    EXPECT_EQ(rolled, 1u);
    EXPECT_EQ(missing, 1u) << "the finish of a segment whose file went away is an error";
}

TEST(ComplianceLogger, RateChangeAndWavCapGoOnInTheNextName) {
    ComplianceLoggerRig rig;
    RecorderEnvironment env = rig.env();
    // A WAV size field covers 36 header bytes besides the audio, and a 16-bit stereo frame takes 4
    // bytes.
    env.wav_size_field_max = 36 + 4 * 1000; // 1000 frames per file
    ComplianceLogger logger(rig.cells, rig.clocks.clock(), env);
    logger.configure(rig.config("wav"));
    const fs::path first = *rig.path();
    logger.on_block(std::vector<float>(2 * 700, 0.1f), 48000);
    logger.on_block(std::vector<float>(2 * 700, 0.1f), 48000); // 300 frames spill over
    // The first file takes 700 + 300 = 1000 frames; the other 400 of the second block go into the
    // `_1` file.
    const fs::path second = *rig.path();
    EXPECT_EQ(second.filename().string(), first.stem().string() + "_1.wav");
    EXPECT_EQ(fs::file_size(first), 44u + 4000u);
    // A WAV header holds a single sample rate, so the new rate needs a new file even though this
    // one has room.
    logger.on_block(std::vector<float>(2 * 100, 0.1f), 44100);
    const fs::path third = *rig.path();
    EXPECT_EQ(third.filename().string(), first.stem().string() + "_2.wav");
    EXPECT_EQ(fs::file_size(second), 44u + 4 * 400u);
    EXPECT_EQ(rig.cells.segment_rate.load(), 44100u);
    EXPECT_EQ(rig.count(), 0u) << "the same segment, in more files";
    // 1400 + 100 frames of 4 bytes each; headers are not counted.
    EXPECT_EQ(rig.cells.compliance_bytes.load(), 2u * 2 * 1500u);
    // The third file is still open, and its final name and size exist only after the finish.
    logger.finish();
    EXPECT_EQ(fs::file_size(third), 44u + 400u);
    EXPECT_EQ(names_in(rig.folder()).size(), 3u);
}

// A disk that fills up under a running segment: the block that cannot be written is not
// counted, the logger says so once and is inactive until a block reaches the file again.
TEST(ComplianceLogger, AFullDiskMakesItInactiveUntilItWritesAgain) {
    ComplianceLoggerRig rig;
    log::CaptureSink logs;
    rig.logger.configure(rig.config("wav"));
    const fs::path part = *rig.path() + ".part";
    // Takes off the 44-byte WAV header. The header must already be on disk, since the unsigned
    // subtraction would wrap otherwise.
    auto on_disk = [&] { return fs::file_size(part) - 44; };
    // Declared after the rig and so destroyed first: the limit is lifted before the logger is torn
    // down.
    test::FileSizeLimit limit;
    // Leaves room for 16,484 bytes of audio, while the 40 blocks below bring 1,920 bytes each,
    // 76,800 in all.
    limit.set(44 + 2 * 8192 + 100);
    for (int i = 0; i < 40; ++i) {
        rig.logger.on_block(rig.block, 48000);
        const uint64_t counted = rig.cells.compliance_bytes.load();
        // The count may run ahead of the file by up to 8,192 bytes that are still waiting to be
        // written, but it never falls behind.
        EXPECT_GE(counted, on_disk());
        EXPECT_LE(counted, on_disk() + 8192);
    }
    EXPECT_FALSE(rig.cells.compliance_active.load());
    EXPECT_TRUE(rig.cells.recording_active->load()) << "blocks keep coming";
    const uint64_t full_at = on_disk();
    EXPECT_EQ(full_at % 4, 0u) << "whole frames only";
    size_t failures = 0;
    for (const auto &r : logs.records())
        failures += r.message.starts_with("[recorder] Error writing compliance samples: ");
    // Many blocks fail in a row, but only the first failure is logged.
    EXPECT_EQ(failures, 1u);
    limit.lift();
    // One block may not be enough, as it can stay in the buffer; ten bring 19,200 bytes, well over
    // 8,192.
    for (int i = 0; i < 10 && !rig.cells.compliance_active.load(); ++i)
        rig.logger.on_block(rig.block, 48000);
    EXPECT_TRUE(rig.cells.compliance_active.load());
    EXPECT_EQ(logs.count("[recorder] Compliance logger writes again: " + *rig.path()), 1u);
    EXPECT_GT(on_disk(), full_at);
    rig.logger.finish();
    // After the finish nothing is waiting, so the count must match the file exactly.
    EXPECT_EQ(rig.cells.compliance_bytes.load(), fs::file_size(*rig.path()) - 44);
}

// Settings saved twice in a row (the start-up and the restore, or a quick change): the segment
// that got no audio is not left behind, empty or header-only.
TEST(ComplianceLogger, ASegmentReplacedBeforeAnyAudioLeavesNoFile) {
    // WAV is the case with a header but no audio, MP3 the one that may be empty.
    for (const char *format : {"mp3", "wav"}) {
        SCOPED_TRACE(format);
        ComplianceLoggerRig rig;
        rig.logger.configure(rig.config(format));
        const fs::path first = *rig.path();
        rig.tick_seconds(2);
        ConfigureCompliance other = rig.config(format);
        // The bit rate forces a new segment for WAV as well.
        other.bitrate_kbps = 192;
        rig.logger.configure(other);
        EXPECT_NE(*rig.path(), first.string());
        // Neither the final name nor the `.part` file may remain.
        EXPECT_FALSE(fs::exists(first));
        EXPECT_FALSE(fs::exists(first.string() + ".part"));
        rig.logger.on_block(rig.block, 48000);
        // A default configuration is disabled, so this finishes the segment that got the block.
        rig.logger.configure(ConfigureCompliance{});
        EXPECT_EQ(names_in(rig.folder()).size(), 1u) << "the segment with audio stays";
    }
}

} // namespace
} // namespace zorvi::audio
