#pragma once
// The master recorder's shared cells (written by its thread alone, read by the status) and the
// status record built from them.
#include "records/json/record.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zorvi::audio {

struct MasterRecorderStatus {
    bool program_recording_active = false;
    std::optional<std::string> program_title;
    std::optional<std::string> program_file_path;
    std::uint64_t program_elapsed_secs = 0;
    std::uint64_t program_bytes_written = 0;
    // Why the programme's writes fail (a full disk, say); none while they succeed.
    std::optional<std::string> program_recording_error;
    bool compliance_logger_active = false;
    std::optional<std::string> compliance_file_path;
    std::uint64_t compliance_segment_elapsed_secs = 0;
    std::uint64_t compliance_total_elapsed_secs = 0;
    std::uint64_t compliance_bytes_written = 0;
    std::uint32_t compliance_segments_count = 0;
    std::uint64_t disk_free_bytes = 0; // measured on the recording folder's file system

    static constexpr auto json_record() {
        namespace j = records::json;
        using R = MasterRecorderStatus;
        return j::record<R>(
            "MasterRecorderStatus",
            j::field("programRecordingActive", &R::program_recording_active),
            j::field("programTitle", &R::program_title),
            j::field("programFilePath", &R::program_file_path),
            j::field("programElapsedSecs", &R::program_elapsed_secs),
            j::field("programBytesWritten", &R::program_bytes_written),
            j::field("programRecordingError", &R::program_recording_error),
            j::field("complianceLoggerActive", &R::compliance_logger_active),
            j::field("complianceFilePath", &R::compliance_file_path),
            j::field("complianceSegmentElapsedSecs", &R::compliance_segment_elapsed_secs),
            j::field("complianceTotalElapsedSecs", &R::compliance_total_elapsed_secs),
            j::field("complianceBytesWritten", &R::compliance_bytes_written),
            j::field("complianceSegmentsCount", &R::compliance_segments_count),
            j::field("diskFreeBytes", &R::disk_free_bytes));
    }
};

// A value behind a lock of its own.
template <class T> class LockedCell {
public:
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    std::mutex &mutex() const { return mutex_; }
    const T &value_locked() const { return value_; }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// Threads: the recorder thread writes every cell, one at a time; status() reads them from any
// thread. Lock order in status(): programme title, programme path, programme error, compliance
// path, segment count (the configured folder is read alone, before them).
struct RecorderCells {
    // Read by the render callback each period: blocks are sent only while it is set.
    std::shared_ptr<std::atomic<bool>> recording_active =
        std::make_shared<std::atomic<bool>>(false);
    // Added to by the render callback for each block it could not hand over (channel full, no
    // free block, recorder gone); logged by the recorder thread.
    std::shared_ptr<std::atomic<std::uint64_t>> dropped_blocks =
        std::make_shared<std::atomic<std::uint64_t>>(0);

    std::atomic<bool> program_active{false};
    LockedCell<std::optional<std::string>> program_title;
    LockedCell<std::optional<std::string>> program_file_path;
    LockedCell<std::optional<std::string>> program_error;
    std::atomic<std::uint64_t> program_samples{0};
    std::atomic<std::uint64_t> program_bytes{0};
    std::atomic<std::uint32_t> program_rate{48000};

    std::atomic<bool> compliance_active{false};
    LockedCell<std::optional<std::string>> compliance_file_path;
    std::atomic<std::uint64_t> segment_samples{0};
    std::atomic<std::uint32_t> segment_rate{48000};
    // Whole nanoseconds of audio written to every segment; segments may differ in rate.
    std::atomic<std::uint64_t> total_elapsed_ns{0};
    std::atomic<std::uint64_t> compliance_bytes{0};
    LockedCell<std::uint32_t> segment_count;
    // The compliance folder of the settings last sent (enabled or not), for the free-space
    // figure.
    LockedCell<std::optional<std::string>> compliance_folder;

    // `default_folder` is measured when no compliance folder is configured.
    MasterRecorderStatus status(const std::filesystem::path &default_folder) const;
};

// Free bytes for an unprivileged writer on the file system of `folder` (f_bavail x f_frsize);
// none when it cannot be measured.
std::optional<std::uint64_t> measure_disk_free(const std::filesystem::path &folder);

// Whole seconds of `samples` interleaved stereo samples at `rate` (48000 when 0).
std::uint64_t stereo_elapsed_secs(std::uint64_t samples, std::uint32_t rate);

} // namespace zorvi::audio
