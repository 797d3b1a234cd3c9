#include "library/scan.hpp"

#include "db/sqlite.hpp"
#include "library/metadata/tag_fields.hpp"
#include "library/path_text.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "platform/text/ascii_case.hpp"
#include "platform/text/utf8.hpp"
#include "platform/thread.hpp"
#include "records/json/writer.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

namespace zorvi::library {

namespace {

constexpr const char *kEngineTarget = "app_lib::audio::engine";
constexpr const char *kLibraryTarget = "app_lib::library";
constexpr const char *kScanDbTarget = "app_lib::db";
constexpr std::uint32_t kPeakBuckets = 200;
constexpr std::uint64_t kPeaksDuringScanBelow = 6;
constexpr std::int64_t kBackfillBatch = 500;

std::mutex g_scan_mutex;

using DirId = std::pair<dev_t, ino_t>;

std::string join(const std::string &folder, const char *name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

void walk(const std::string &folder, std::vector<DirId> &ancestors, std::vector<std::string> &out) {
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = join(folder, entry->d_name);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            continue; // vanished, dangling or unreadable
        if (S_ISDIR(st.st_mode)) {
            const DirId id{st.st_dev, st.st_ino};
            // A link back into a folder being walked would never end.
            if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end())
                continue;
            ancestors.push_back(id);
            walk(path, ancestors, out);
            ancestors.pop_back();
        } else if (S_ISREG(st.st_mode) && is_supported_audio_extension(path)) {
            out.push_back(path);
        }
    }
    ::closedir(dir);
}

std::string genre_list_json(const std::optional<std::string> &genre) {
    if (!genre)
        return "[]";
    const auto trimmed = trim_unicode_whitespace(*genre);
    if (trimmed.empty())
        return "[]";
    records::json::JsonWriter w;
    const std::string one[] = {std::string(trimmed)};
    records::json::json_write_string_array(w, one);
    auto text = std::move(w).finish();
    return text ? std::move(*text) : std::string("[]");
}

std::string title_for(const std::string &path, const std::optional<std::string> &tag_title) {
    if (tag_title)
        return *tag_title;
    std::string stem = std::filesystem::path(path).stem().string();
    if (!stem.empty() && platform::text::is_valid_utf8(stem))
        return stem;
    return "Unknown";
}

// Peaks off the scan thread, where a throw would leave the waiting thread waiting.
Result<std::vector<float>> guarded_peaks(const PeaksFn &peaks, const std::string &path) {
    try {
        return peaks(path, kPeakBuckets);
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}

void report(const ScanHooks &hooks, std::string file, std::uint64_t scanned, std::uint64_t total) {
    if (hooks.progress)
        hooks.progress(ScanProgress{std::move(file), scanned, total});
}

} // namespace

bool is_supported_audio_extension(const std::string &path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext.size() < 2 || !platform::text::is_valid_utf8(ext))
        return false;
    const std::string e = platform::text::ascii_lower(std::string_view(ext).substr(1));
    return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), e) != kAudioExtensions.end();
}

std::vector<std::string> expand_scan_paths(const std::vector<std::string> &paths) {
    std::vector<std::string> out;
    for (const auto &p : paths) {
        struct stat st {};
        if (p.find('\0') != std::string::npos || ::stat(p.c_str(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            if (is_supported_audio_extension(p))
                out.push_back(p);
        } else if (S_ISDIR(st.st_mode)) {
            std::vector<DirId> ancestors{{st.st_dev, st.st_ino}};
            walk(p, ancestors, out);
        }
    }
    return out;
}

namespace {

// One listed file on its way from the work list to its row. `meta` and `peaks_json` are
// written by whoever runs `job` and read by the scan thread once `done` is set.
struct FileSlot {
    std::optional<Result<FileMetadata>> meta;
    std::string peaks_json = "[]";
    bool done = false; // guarded by Gather::mutex
};

// Where the jobs of one scan report back to the scan thread.
struct Gather {
    std::mutex mutex;
    std::condition_variable finished;
};

struct Listed {
    enum class State { Waiting, Unreadable, Known, CheckAtTurn, Reading, Written };
    State state = State::Waiting;
    std::shared_ptr<FileSlot> slot;
    std::shared_ptr<ScanJob> job;
};

// One scan of a work list. Reading a file (stream facts, tags, the loudness and tempo analysis
// and, for a small scan, the peaks) needs no lock and runs ahead on the pool; lookups, events
// and rows follow the list one file at a time, as a scan without a pool does.
class Scan {
public:
    Scan(const ScanHooks &hooks, std::vector<std::string> files)
        : hooks_(hooks), files_(std::move(files)), listed_(files_.size()),
          gather_(std::make_shared<Gather>()) {
        const std::size_t threads = hooks_.pool ? hooks_.pool->workers() + 1 : 1;
        ahead_ = hooks_.pool ? kAheadPerThread * threads : 1;
    }
    Scan(const Scan &) = delete;
    Scan &operator=(const Scan &) = delete;
    // A scan that ended early takes back the jobs nobody started and waits for the others that
    // it has not yet read.
    ~Scan() {
        for (std::size_t i = next_; i < dispatched_; ++i) {
            auto &l = listed_[i];
            if (l.state != Listed::State::Reading || l.job->cancel())
                continue; // a file not being read, or a job that will now never run
            std::unique_lock lock(gather_->mutex);
            gather_->finished.wait(lock, [&] { return l.slot->done; });
        }
    }

    Result<void> run() {
        const std::uint64_t total = files_.size();
        for (next_ = 0; next_ < files_.size(); ++next_) {
            const std::string &file = files_[next_];
            const std::uint64_t scanned = next_ + 1;
            dispatch();
            Listed &l = listed_[next_];
            if (l.state == Listed::State::Unreadable) {
                const std::string shown = lossy_utf8(file);
                report(hooks_, shown, scanned, total);
                log::warn(kLibraryTarget, "[library] Skipping {}: file name is not valid UTF-8",
                          shown);
                continue;
            }
            report(hooks_, file, scanned, total);
            if (l.state == Listed::State::CheckAtTurn) {
                if (known(file)) {
                    l.state = Listed::State::Known;
                } else {
                    start_reading(next_);
                }
            }
            if (l.state == Listed::State::Known)
                continue;

            wait_for(next_);
            auto slot = std::move(l.slot);
            l.job.reset();
            l.state = Listed::State::Written;
            auto &meta = *slot->meta;
            if (!meta) {
                log::warn(kLibraryTarget, "[library] Skipping {}: {}", quoted_path(file),
                          meta.error().message);
                continue;
            }
            auto inserted = insert(file, *meta, std::move(slot->peaks_json));
            if (!inserted)
                return inserted;
        }
        report(hooks_, std::string(), total, total);
        return {};
    }

private:
    static constexpr std::size_t kAheadPerThread = 8;
    // A worker that gets less than a fifth of a core over this long is starved.
    static constexpr auto kHeadwayWindow = std::chrono::milliseconds(20);

    bool known(const std::string &file) const {
        bool found = false;
        hooks_.with_library([&](LibraryDb &db) {
            auto has = db.has_path(file);
            if (!has) {
                log::error(kScanDbTarget, "[library] Duplicate check failed for {}: {}",
                           quoted_path(file), has.error().message);
                return;
            }
            found = *has;
        });
        return found;
    }

    // Looks files up and starts their reads ahead of the one being written, up to a bound
    // that keeps every thread busy while one slow file holds the head.
    void dispatch() {
        const std::size_t until = std::min(files_.size(), next_ + ahead_);
        for (; dispatched_ < until; ++dispatched_) {
            const std::string &file = files_[dispatched_];
            Listed &l = listed_[dispatched_];
            if (!platform::text::is_valid_utf8(file)) {
                l.state = Listed::State::Unreadable;
            } else if (!seen_.insert(file).second) {
                // Listed twice: the first listing may insert it before this one's turn.
                l.state = Listed::State::CheckAtTurn;
            } else if (known(file)) {
                l.state = Listed::State::Known;
            } else {
                start_reading(dispatched_);
            }
        }
    }

    void start_reading(std::size_t index) {
        Listed &l = listed_[index];
        l.state = Listed::State::Reading;
        l.slot = std::make_shared<FileSlot>();
        const bool with_peaks = files_.size() < kPeaksDuringScanBelow && hooks_.compute_peaks;
        // The job holds only what it uses, never the scan: a cancelled scan can end first.
        l.job = std::make_shared<ScanJob>([slot = l.slot, gather = gather_, file = files_[index],
                                           read = hooks_.read_metadata,
                                           peaks = with_peaks ? hooks_.compute_peaks : PeaksFn()] {
            // The scan thread waits for this slot: a throw must still fill it.
            Result<FileMetadata> meta = fail("");
            try {
                meta = read ? read(file) : read_track_metadata(file);
            } catch (const std::exception &e) {
                meta = fail(e.what());
            }
            std::string json = "[]";
            if (meta && peaks) {
                if (auto p = guarded_peaks(peaks, file))
                    json = LibraryDb::peaks_json(*p);
            }
            {
                std::lock_guard lock(gather->mutex);
                if (slot->done)
                    return; // a second run for a starved first one, which won after all
                slot->meta = std::move(meta);
                slot->peaks_json = std::move(json);
                slot->done = true;
            }
            gather->finished.notify_all();
        });
        if (hooks_.pool && index != next_)
            hooks_.pool->submit(l.job, ScanPool::Priority::Scan);
    }

    // Until file `index` is read. The reading is the pool's, whose workers give the CPU to the
    // studio's own threads. This thread, at the studio's priority, reads only the file whose
    // turn it is, when no worker has taken it or the worker that has makes no headway (one that
    // a busy machine starves), so the scan moves on however busy the machine is.
    void wait_for(std::size_t index) {
        ScanJob &job = *listed_[index].job;
        const auto &slot = listed_[index].slot;
        if (job.run_if_unclaimed())
            return;
        std::unique_lock lock(gather_->mutex);
        auto before = job.runner_cpu_time();
        for (;;) {
            if (gather_->finished.wait_for(lock, kHeadwayWindow, [&] { return slot->done; }))
                return;
            const auto after = job.runner_cpu_time();
            if (after && (!before || *after - *before >= kHeadwayWindow / 5)) {
                before = after;
                continue;
            }
            lock.unlock();
            job.run_here_too();
            return;
        }
    }

    Result<void> insert(const std::string &file, const FileMetadata &meta, std::string peaks) {
        NewTrackRow row;
        row.path = file;
        row.title = title_for(file, meta.title);
        row.artist = meta.artist;
        row.album = meta.album;
        row.genres_json = genre_list_json(meta.genre);
        row.year = meta.year;
        row.duration_secs = meta.duration_secs;
        row.sample_rate = meta.sample_rate;
        row.channels = meta.channels;
        row.added_at = platform::unix_millis();
        row.bpm = meta.bpm;
        row.musical_key = meta.musical_key;
        row.loudness_lufs = meta.loudness_lufs;
        row.waveform_peaks_json = std::move(peaks);
        Result<void> inserted = fail("Library not ready");
        hooks_.with_library([&](LibraryDb &db) { inserted = db.insert_scanned(row); });
        return inserted;
    }

    const ScanHooks &hooks_;
    const std::vector<std::string> files_;
    std::vector<Listed> listed_;
    std::shared_ptr<Gather> gather_;
    std::unordered_set<std::string> seen_;
    std::size_t ahead_ = 1;
    std::size_t next_ = 0;       // the file whose turn it is
    std::size_t dispatched_ = 0; // files looked up (and being read) so far
};

} // namespace

Result<void> scan_paths(const ScanHooks &hooks, const std::vector<std::string> &paths) {
    Scan scan(hooks, expand_scan_paths(paths));
    return scan.run();
}

void run_library_scan(const std::vector<std::string> &paths, const ScanHooks &hooks) {
    // Scans run one after another; each takes the library only per statement.
    std::lock_guard scan_lock(g_scan_mutex);
    if (!hooks.with_library([](LibraryDb &) {})) {
        log::error(kEngineTarget, "[library] Library not ready for scan");
        return;
    }
    if (auto r = scan_paths(hooks, paths); !r) {
        log::error(kEngineTarget, "[library] Scan failed: {}", r.error().message);
        return;
    }
    if (hooks.complete)
        hooks.complete();
    if (!hooks.threads)
        return backfill_waveform_peaks(hooks);
    (void)hooks.threads->spawn(
        "library-backfill", [hooks] { backfill_waveform_peaks(hooks); }, "failed to spawn thread");
}

namespace {

// The peaks of one file on a worker of the scan pool, after any scan work waiting there.
Result<std::vector<float>> peaks_off_the_scan(const ScanHooks &hooks, const std::string &path) {
    if (!hooks.pool)
        return hooks.compute_peaks(path, kPeakBuckets);
    auto result = std::make_shared<std::promise<Result<std::vector<float>>>>();
    auto future = result->get_future();
    hooks.pool->submit(std::make_shared<ScanJob>([result, path, compute = hooks.compute_peaks] {
                           result->set_value(guarded_peaks(compute, path));
                       }),
                       ScanPool::Priority::Backfill);
    return future.get();
}

} // namespace

void backfill_waveform_peaks(const ScanHooks &hooks) {
    std::vector<std::string> paths;
    hooks.with_library([&](LibraryDb &db) {
        auto listed = db.paths_without_peaks(kBackfillBatch);
        if (!listed) {
            log::error(kScanDbTarget, "[library] Waveform backfill listing failed: {}",
                       listed.error().message);
            return;
        }
        paths = std::move(*listed);
    });
    for (const auto &path : paths) {
        if (hooks.threads && hooks.threads->closing())
            return;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && hooks.compute_peaks) {
            auto peaks = peaks_off_the_scan(hooks, path);
            if (peaks) {
                hooks.with_library([&](LibraryDb &db) {
                    auto stored = db.set_waveform_peaks(path, *peaks);
                    if (!stored)
                        log::error(kScanDbTarget,
                                   "[library] Storing waveform peaks of {} failed: {}",
                                   quoted_path(path), stored.error().message);
                });
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(hooks.backfill_pause_ms));
    }
}

} // namespace zorvi::library
