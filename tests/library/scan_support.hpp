#pragma once
// A library slot and scan hooks for tests: events and metadata reads are recorded.
#include "library/scan.hpp"

#include "support/process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zorvi::library::test_support {

// Held by shared_ptr: backfill threads outlive a test and keep it alive.
struct Recorder : std::enable_shared_from_this<Recorder> {
    std::mutex mutex;
    std::optional<LibraryDb> db;
    std::vector<ScanProgress> events;
    std::atomic<int> completes{0};
    std::atomic<int> metadata_reads{0};
    std::atomic<int> peak_runs{0};
    std::atomic<int> peak_runs_before_complete{0}; // during the scan, not the backfill after it
    // Several files read at once, as in the studio.
    std::shared_ptr<ScanPool> pool = std::make_shared<ScanPool>(3);

    ScanHooks hooks() {
        ScanHooks h;
        auto self = shared_from_this();
        h.with_library = [self](const std::function<void(LibraryDb &)> &fn) {
            std::lock_guard lock(self->mutex);
            if (!self->db)
                return false;
            fn(*self->db);
            return true;
        };
        h.compute_peaks = [self](const std::string &,
                                 std::uint32_t n) -> Result<std::vector<float>> {
            ++self->peak_runs;
            if (self->completes.load() == 0)
                ++self->peak_runs_before_complete;
            return std::vector<float>(n, 0.25f);
        };
        h.progress = [self](const ScanProgress &p) {
            std::lock_guard lock(self->mutex);
            self->events.push_back(p);
        };
        h.complete = [self] { ++self->completes; };
        h.read_metadata = [self](const std::string &path) {
            ++self->metadata_reads;
            return read_track_metadata(path);
        };
        h.backfill_pause_ms = 0;
        h.pool = pool;
        return h;
    }
    std::vector<ScanProgress> taken_events() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

// A short tone written by ffmpeg with these extra arguments (tags).
inline std::filesystem::path tone(const std::filesystem::path &out,
                                  std::vector<std::string> extra = {}) {
    std::filesystem::create_directories(out.parent_path());
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error",     "-y",
                                     "-f",     "lavfi",    "-i", "sine=d=0.3"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(out.string());
    auto r = test::run_process(argv);
    EXPECT_TRUE(r.ok()) << r.err;
    return out;
}

} // namespace zorvi::library::test_support
