/*
 * Turns blocks of stereo samples into a chain of segment files and keeps the shared recorder cells
 * in step with what was written. A stored configuration with no writer is the stalled state:
 * blocks are dropped and tick tries to open again. A block passes the disk guard, then a rate
 * check that may swap the file, then the write, and last the test for the segment's age. Closing
 * goes through finish_writer, which moves the file's size and length into running totals, and
 * opening through open_segment, whose reason decides naming, timing and logging. There is no
 * locking here, so the methods must stay on one thread.
 */
#include "audio/recorder/compliance_logger.hpp"

#include "platform/log.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace zorvi::audio {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kComplianceLoggerLog = "app_lib::audio::recorder";

// Saturates instead of wrapping: 512 gives 536,870,912, while a setting too large for 64 bits
// becomes the maximum rather than a small reserve that would switch the guard off in practice.
uint64_t reserve_in_bytes(uint64_t mib) {
    constexpr uint64_t kMiB = 1048576;
    return mib > std::numeric_limits<uint64_t>::max() / kMiB ? std::numeric_limits<uint64_t>::max()
                                                             : mib * kMiB;
}

} // namespace

// The prefix is itself 11 characters long, so a bare "compliance_" passes. Names ending in ".part"
// are refused, which keeps the purge away from them.
bool is_compliance_log_name(std::string_view name) {
    return name.size() >= 11 && name.starts_with("compliance_") && !name.ends_with(".part");
}

bool same_folder(const fs::path &a, const fs::path &b) {
    // Iterating a path with a trailing separator yields an empty last component; dropping it makes
    // "/logs/air/" equal "/logs/air". The comparison is purely textual: links and ".." are not
    // resolved.
    auto parts = [](const fs::path &p) {
        std::vector<std::string> out;
        for (const auto &c : p)
            if (!c.empty())
                out.push_back(c.native());
        return out;
    };
    return parts(a) == parts(b);
}

// Works in two passes: the directory walk deletes by age and collects the survivors, then the
// survivors are deleted oldest first until the reserve is met. Errors on a single file skip that
// file only.
std::optional<uint64_t>
purge_compliance_logs(const fs::path &folder, uint32_t retention_days, uint64_t reserve_bytes,
                      std::chrono::system_clock::time_point now,
                      const std::function<std::optional<uint64_t>(const fs::path &)> &disk_free) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    // A retention of 0 counts as one day, 86,400 seconds, so it can't wipe fresh logs.
    const auto max_age =
        std::chrono::seconds(uint64_t{std::max<uint32_t>(retention_days, 1)} * 86400);
    std::vector<std::pair<std::chrono::system_clock::time_point, fs::path>> kept;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::directory_entry &entry = *it;
        if (!is_compliance_log_name(entry.path().filename().string()))
            continue;
        std::error_code st_ec;
        // Only files of its own: a link is neither followed nor deleted.
        if (!fs::is_regular_file(entry.symlink_status(st_ec)) || st_ec)
            continue;
        const auto written = entry.last_write_time(st_ec);
        if (st_ec)
            continue;
        // File times use their own clock; they are converted to system time so they can be
        // compared with `now`.
        const auto at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(written));
        // A file dated in the future, as after a clock change, has no usable age. It is not added
        // to `kept` either, so the free-space pass leaves it alone too.
        if (at > now)
            continue;
        if (now - at > max_age) {
            log::info(kComplianceLoggerLog, "[recorder] Purging expired compliance log: {}",
                      entry.path().string());
            fs::remove(entry.path(), st_ec);
            continue;
        }
        kept.emplace_back(at, entry.path());
    }
    if (reserve_bytes == 0 || !disk_free)
        return std::nullopt;
    std::optional<uint64_t> free = disk_free(folder);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto &x, const auto &y) { return x.first < y.first; });
    for (const auto &[at, path] : kept) {
        // An unknown figure deletes nothing.
        if (!free || *free >= reserve_bytes)
            break;
        log::warn(kComplianceLoggerLog, "[recorder] Disk space safety guard: purging oldest log {}",
                  path.string());
        std::error_code rm_ec;
        fs::remove(path, rm_ec);
        // Measured again after each removal so that no more goes than needed: with a reserve of
        // 100, 70 free and logs of 20 each, the figure goes 90, 110 and the loop stops after two.
        // A failed removal simply leads on to the next oldest.
        free = disk_free(folder);
    }
    return free;
}

// The closed totals start from the values already in the cells, so publish continues those
// counters instead of resetting them to zero.
ComplianceLogger::ComplianceLogger(RecorderCells &cells, RecorderClock clock,
                                   RecorderEnvironment env)
    : cells_(cells), clock_(std::move(clock)), env_(std::move(env)),
      closed_bytes_(cells.compliance_bytes.load()), closed_ns_(cells.total_elapsed_ns.load()) {}

// Depends on the stored configuration, not on an open file, so the flag stays true while the
// logger is stalled. Call it after config_ has changed.
void ComplianceLogger::refresh_recording_active() {
    cells_.recording_active->store(cells_.program_active.load() || configured());
}

// Prefers the environment's hint, then the rate of the last block seen, then 48000. A hint of 0
// counts as none.
uint32_t ComplianceLogger::rate_for_open() const {
    if (env_.rate_hint)
        if (uint32_t hint = env_.rate_hint())
            return hint;
    return last_rate_ ? last_rate_ : 48000;
}

void ComplianceLogger::configure(const ConfigureCompliance &c) {
    if (!c.enabled) {
        finish_writer();
        cells_.compliance_active.store(false);
        cells_.compliance_file_path.set(std::nullopt);
        // The settings still name a folder while the logger is off; the close's command none.
        if (!c.folder.empty())
            cells_.compliance_folder.set(c.folder);
        config_.reset();
        last_attempt_.reset();
        refresh_recording_active();
        log::info(kComplianceLoggerLog, "[recorder] Stopped 24/7 compliance logger");
        return;
    }
    // Must be worked out before config_ is overwritten below. Only folder, format and bitrate need
    // a new file; a new segment length, retention or reserve takes effect on the running segment.
    const bool changed = !config_ || !same_folder(config_->folder, c.folder) ||
                         config_->format != c.format || config_->bitrate_kbps != c.bitrate_kbps;
    Config next;
    next.folder = c.folder;
    next.format = c.format;
    next.reserve_bytes = reserve_in_bytes(c.min_free_mb);
    next.bitrate_kbps = c.bitrate_kbps;
    next.segment_length =
        std::chrono::seconds(uint64_t{std::max<uint32_t>(c.segment_minutes, 1)} * 60);
    next.retention_days = c.retention_days;
    config_ = std::move(next);
    cells_.compliance_folder.set(c.folder);
    // Without a writer the logger is stalled, so even an unchanged configuration tries to open at
    // once instead of waiting for the next retry.
    if (changed || !writer_) {
        finish_writer();
        open_segment(Open::Start, rate_for_open());
    }
    refresh_recording_active();
}

// On success writer_ holds the new file; on failure it stays empty and tick takes over. Callers
// close the old writer first, so its totals are already counted.
void ComplianceLogger::open_segment(Open why, uint32_t rate) {
    const auto now = clock_.monotonic();
    // Set before the outcome is known, so a failed open of whatever kind starts the retry wait.
    last_attempt_ = now;
    fs::path wanted = why == Open::Continue ? wanted_path_
                                            : compliance_file_name(config_->folder, config_->format,
                                                                   clock_.local_now());
    fs::path path = free_recording_path(wanted);
    auto opened = RecordingWriter::open(path, config_->format, rate, config_->bitrate_kbps,
                                        env_.wav_size_field_max);
    if (!opened) {
        // A stalled logger is not active; its retries say so at most once a minute.
        cells_.compliance_active.store(false);
        // Only retries are muted: after a failure logged at second 0, those at 10 to 50 stay
        // silent and the one at 60 is logged again.
        const bool quiet =
            why == Open::Retry && last_failure_log_ && now - *last_failure_log_ < kRetryLogInterval;
        if (!quiet) {
            last_failure_log_ = now;
            if (why == Open::Change || why == Open::Continue)
                log::error(kComplianceLoggerLog, "[recorder] Failed rolling compliance segment: {}",
                           opened.error().text());
            else
                log::error(kComplianceLoggerLog,
                           "[recorder] Failed to start compliance segment: {}",
                           opened.error().text());
        }
        return;
    }
    wanted_path_ = std::move(wanted);
    cells_.compliance_file_path.set(path.string());
    cells_.segment_samples.store(0);
    cells_.segment_rate.store(opened->sample_rate());
    cells_.compliance_active.store(true);
    writer_.emplace(std::move(*opened));
    failing_ = false;
    last_failure_log_.reset();
    // A continuation keeps the running segment's start: if a 60-minute segment moves to a second
    // file at minute 40, that file still ends at minute 60.
    if (why != Open::Continue)
        segment_start_ = now;
    if (why == Open::Start || why == Open::Retry)
        log::info(kComplianceLoggerLog, "[recorder] Started 24/7 compliance logger at {}",
                  path.string());
}

void ComplianceLogger::finish_writer() {
    if (!writer_)
        return;
    // Moved out and cleared first, because publish adds the open writer to the closed totals and
    // would otherwise count this file twice.
    RecordingWriter w = std::move(*writer_);
    writer_.reset();
    // A segment replaced before any audio reached it (a quick reconfigure) leaves no file.
    if (w.samples_written() == 0) {
        w.discard();
        return;
    }
    if (auto done = w.finish(); !done)
        log::error(kComplianceLoggerLog, "[recorder] Failed to finish compliance segment {}: {}",
                   w.part_path().string(), done.error().text());
    closed_bytes_ += w.bytes_written();
    closed_ns_ += audio_ns(w.samples_written(), w.sample_rate());
    publish();
}

// Two interleaved samples make one frame. Whole seconds and the remainder are converted
// separately, since frames times 10^9 would overflow 64 bits after about four and a half days at
// 48000. For 144,000 samples at 48000: 72,000 frames, 1 s plus 24,000 frames, 1,500,000,000 ns.
uint64_t ComplianceLogger::audio_ns(uint64_t samples, uint32_t rate) {
    const uint64_t frames = samples / 2;
    const uint64_t r = rate ? rate : 48000;
    return frames / r * 1'000'000'000 + frames % r * 1'000'000'000 / r;
}

void ComplianceLogger::publish() {
    const uint64_t samples = writer_ ? writer_->samples_written() : 0;
    if (writer_)
        cells_.segment_samples.store(samples);
    // What the files hold (the open one's buffer included), not what was offered.
    cells_.compliance_bytes.store(closed_bytes_ + (writer_ ? writer_->bytes_written() : 0));
    cells_.total_elapsed_ns.store(closed_ns_ +
                                  (writer_ ? audio_ns(samples, writer_->sample_rate()) : 0));
}

// Splits a block across files when the current one fills: with room for 600 of 1,000 samples, 600
// go here and 400 into the next file. If that file can't be opened, writer_ is empty, the loop
// ends and the rest is dropped.
void ComplianceLogger::write_counted(std::span<const float> samples, uint32_t rate) {
    size_t done = 0;
    while (done < samples.size() && writer_) {
        const uint64_t room = writer_->samples_left();
        const size_t take = static_cast<size_t>(std::min<uint64_t>(samples.size() - done, room));
        if (take > 0) {
            auto w = writer_->write_block(samples.subspan(done, take));
            publish();
            if (!w) {
                // Inactive while the disk refuses it; every block is tried, and the first
                // that reaches the file again makes it active. Said once each way.
                if (!failing_)
                    log::warn(kComplianceLoggerLog,
                              "[recorder] Error writing compliance samples: {}", w.error().text());
                failing_ = true;
                cells_.compliance_active.store(false);
                return;
            }
            // A write that succeeds is not enough to become active again; the writer itself must
            // also have stopped reporting failure.
            if (failing_ && !writer_->failing()) {
                failing_ = false;
                cells_.compliance_active.store(true);
                log::info(kComplianceLoggerLog, "[recorder] Compliance logger writes again: {}",
                          writer_->final_path().string());
            }
            done += take;
        } else if (writer_->bytes_written() == 0) {
            return; // a fresh file with no room: nothing more fits anywhere
        }
        if (done < samples.size()) {
            // The WAV size fields are full: finish this file and go on in the next name.
            log::info(kComplianceLoggerLog,
                      "[recorder] WAV size limit reached; continuing the compliance "
                      "segment in a new file");
            finish_writer();
            open_segment(Open::Continue, rate);
        }
    }
}

// True means the current block must be dropped. Between measurements, at least a second apart, the
// last figure decides; an unknown figure holds nothing back.
bool ComplianceLogger::disk_guard_holds(std::chrono::steady_clock::time_point now) {
    const uint64_t reserve = config_->reserve_bytes;
    if (reserve == 0 || !env_.disk_free)
        return false;
    if (!last_disk_check_ || now - *last_disk_check_ >= kDiskCheckInterval) {
        last_disk_check_ = now;
        disk_free_ = env_.disk_free(config_->folder);
        if (disk_free_ && *disk_free_ < reserve) {
            // The block that found the disk short is dropped whatever the purge frees.
            disk_free_ = purge_compliance_logs(config_->folder, config_->retention_days, reserve,
                                               clock_.calendar(), env_.disk_free);
            return true;
        }
    }
    return disk_free_ && *disk_free_ < reserve;
}

void ComplianceLogger::on_block(std::span<const float> samples, uint32_t rate) {
    // Remembered before the early return, so a stalled logger can reopen at the rate of the blocks
    // it is dropping.
    if (rate)
        last_rate_ = rate;
    if (!config_ || !writer_ || samples.empty())
        return;
    const uint32_t block_rate = rate ? rate : writer_->sample_rate();
    const auto now = clock_.monotonic();
    // Below the reserve the block is neither written nor counted, nor does a segment end on it.
    if (disk_guard_holds(now))
        return;
    // One file holds one rate, so a change of rate closes it and continues the same segment in
    // another file.
    if (writer_->sample_rate() != block_rate) {
        finish_writer();
        open_segment(Open::Continue, block_rate);
        if (!writer_)
            return;
    }
    write_counted(samples, block_rate);
    if (now - segment_start_ >= config_->segment_length)
        change_segment(block_rate);
}

void ComplianceLogger::change_segment(uint32_t rate) {
    finish_writer();
    cells_.segment_count.set(cells_.segment_count.get() + 1);
    const auto now = clock_.monotonic();
    // The first change always purges; with one-minute segments, later ones do so only once more
    // than 300 seconds have passed.
    if (!last_purge_ || now - *last_purge_ > kPurgeInterval) {
        purge_compliance_logs(config_->folder, config_->retention_days, config_->reserve_bytes,
                              clock_.calendar(), env_.disk_free);
        last_purge_ = now;
    }
    open_segment(Open::Change, rate);
}

void ComplianceLogger::tick() {
    if (!config_ || writer_)
        return;
    const auto now = clock_.monotonic();
    if (last_attempt_ && now - *last_attempt_ < kRetryInterval)
        return;
    open_segment(Open::Retry, rate_for_open());
}

// The configuration stays stored, so a tick after this could open a new segment; call it last.
void ComplianceLogger::finish() {
    finish_writer();
}

} // namespace zorvi::audio
