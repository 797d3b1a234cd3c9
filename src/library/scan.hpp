#pragma once
// Folder and file scans into library.db, with a progress report per listed file, and the
// waveform backfill that follows a scan. The library is reached through the caller's slot for
// one statement at a time, so other library users interleave with a long scan.
#include "library/library_db.hpp"
#include "library/metadata/track_metadata.hpp"
#include "library/scan_pool.hpp"
#include "platform/error.hpp"
#include "records/json/record.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::platform {
class ThreadGroup;
}

namespace zorvi::library {

inline constexpr const char *kScanProgressEvent = "library-scan-progress";
inline constexpr const char *kScanCompleteEvent = "library-scan-complete";
inline constexpr const char *kScanCompletePayload = R"({"folder":"batch"})";

struct ScanProgress {
    std::string current_file;
    std::uint64_t scanned = 0;
    std::uint64_t total = 0;

    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<ScanProgress>(
            "struct ScanProgress", j::field("currentFile", &ScanProgress::current_file),
            j::field("scanned", &ScanProgress::scanned), j::field("total", &ScanProgress::total));
    }
};

// Runs `fn` with the library while holding the caller's library slot; false (and `fn` not
// run) when the slot holds no library.
using WithLibrary = std::function<bool(const std::function<void(LibraryDb &)> &fn)>;
using PeaksFn =
    std::function<Result<std::vector<float>>(const std::string &path, std::uint32_t buckets)>;

struct ScanHooks {
    WithLibrary with_library;
    PeaksFn compute_peaks;
    // Event senders; empty ones are skipped (no page attached yet).
    std::function<void(const ScanProgress &)> progress;
    std::function<void()> complete;
    // Metadata reader; empty means read_track_metadata. It and compute_peaks may still run on a
    // pool worker after the scan returned (a read the scan took over from a starved worker), so
    // they must own what they use.
    std::function<Result<FileMetadata>(const std::string &)> read_metadata;
    // Pause after each backfill path.
    std::uint32_t backfill_pause_ms = 50;
    // Reads files ahead of the one being written, and computes backfill peaks; empty means
    // everything runs on the scan's (and the backfill's) own thread, one file at a time.
    std::shared_ptr<ScanPool> pool;
    // The owner's group the backfill thread starts in (and whose close stops a backfill at its
    // next file); empty means the backfill runs on the scan's thread after the scan.
    std::shared_ptr<platform::ThreadGroup> threads;
};

// The studio's audio files: a file whose last extension is one of these (any ASCII case). The
// page keeps the same list; a script test holds the two together.
inline constexpr std::array<std::string_view, 9> kAudioExtensions = {
    "mp3", "ogg", "wav", "aif", "m4a", "aac", "flac", "aiff", "opus"};

// The last extension of the file name is one of kAudioExtensions.
bool is_supported_audio_extension(const std::string &path);

// The work list: supported files given directly, and every supported file below each given
// folder (links followed, listing order, depth first; unreadable entries and links back into
// an ancestor skipped).
std::vector<std::string> expand_scan_paths(const std::vector<std::string> &paths);

// Inserts the new files of `paths`; the failure is the insert's database error. Events, lookups
// and rows follow the work list one file at a time; only the reading runs ahead, on the pool.
Result<void> scan_paths(const ScanHooks &hooks, const std::vector<std::string> &paths);

// The scan thread's body: scans (one scan at a time), then announces the end and starts the
// backfill on a thread of its own in `hooks.threads`.
void run_library_scan(const std::vector<std::string> &paths, const ScanHooks &hooks);

// Computes and stores peaks for up to 500 tracks that have none.
void backfill_waveform_peaks(const ScanHooks &hooks);

} // namespace zorvi::library
