#pragma once
// The 24/7 compliance logger: the air signal in consecutive segment files of a fixed length,
// old segments deleted by age (and, below the free-space reserve, oldest first). Runs on the
// recorder thread alone.
#include "audio/recorder/recorder_clock.hpp"
#include "audio/recorder/recorder_command.hpp"
#include "audio/recorder/recorder_status.hpp"
#include "audio/recorder/recording_writer.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvi::audio {

// A file the purge may delete: at least 11 bytes, "compliance_…", not a ".part".
bool is_compliance_log_name(std::string_view name);

// Two folders naming the same place component by component (a trailing or doubled separator
// makes no difference).
bool same_folder(const std::filesystem::path &a, const std::filesystem::path &b);

// Deletes the compliance logs in `folder` (regular files directly in it; links, folders and
// ".part" files are left) older than max(retention_days, 1) days by their last write; then,
// while the measured free space is below `reserve_bytes`, the oldest of the rest one by one.
// Never fails; returns the last free-space measure taken (none when none was).
std::optional<uint64_t> purge_compliance_logs(
    const std::filesystem::path &folder, uint32_t retention_days, uint64_t reserve_bytes,
    std::chrono::system_clock::time_point now,
    const std::function<std::optional<uint64_t>(const std::filesystem::path &)> &disk_free);

class ComplianceLogger {
public:
    static constexpr auto kPurgeInterval = std::chrono::seconds(300);
    static constexpr auto kRetryInterval = std::chrono::seconds(10);
    static constexpr auto kRetryLogInterval = std::chrono::seconds(60);
    static constexpr auto kDiskCheckInterval = std::chrono::seconds(1);

    ComplianceLogger(RecorderCells &cells, RecorderClock clock, RecorderEnvironment env);

    // Starts, reconfigures or (enabled false) stops the logger.
    void configure(const ConfigureCompliance &command);
    // One block of interleaved stereo samples at `rate`, after the programme's write.
    void on_block(std::span<const float> samples, uint32_t rate);
    // Once per pass of the thread loop: a stalled logger retries its open every 10 s.
    void tick();
    // The thread's end: the open segment is finished.
    void finish();

    // A configuration is stored (running or stalled): blocks are wanted.
    bool configured() const { return config_.has_value(); }
    bool writing() const { return writer_.has_value(); }

private:
    struct Config {
        std::filesystem::path folder;
        std::string format;
        uint64_t reserve_bytes = 0;
        uint32_t bitrate_kbps = 0;
        std::chrono::seconds segment_length{60};
        uint32_t retention_days = 0;
    };
    enum class Open { Start, Change, Retry, Continue };

    void open_segment(Open why, uint32_t rate);
    void finish_writer();
    void change_segment(uint32_t rate);
    void write_counted(std::span<const float> samples, uint32_t rate);
    bool disk_guard_holds(std::chrono::steady_clock::time_point now);
    // The counters from the closed segments and the open writer.
    void publish();
    static uint64_t audio_ns(uint64_t samples, uint32_t rate);
    uint32_t rate_for_open() const;
    void refresh_recording_active();

    RecorderCells &cells_;
    RecorderClock clock_;
    RecorderEnvironment env_;
    std::optional<Config> config_;
    std::optional<RecordingWriter> writer_;
    std::filesystem::path wanted_path_; // the current segment's name before any "_n"
    std::chrono::steady_clock::time_point segment_start_{};
    std::optional<std::chrono::steady_clock::time_point> last_purge_; // none: long ago
    std::optional<std::chrono::steady_clock::time_point> last_attempt_;
    std::optional<std::chrono::steady_clock::time_point> last_failure_log_;
    std::optional<std::chrono::steady_clock::time_point> last_disk_check_;
    std::optional<uint64_t> disk_free_;
    uint32_t last_rate_ = 0;
    uint64_t closed_bytes_ = 0; // file bytes of the segments finished since the thread started
    uint64_t closed_ns_ = 0;    // and their audio
    bool failing_ = false;      // the open segment's last write failed
};

} // namespace zorvi::audio
