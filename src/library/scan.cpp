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
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

namespace zorvi::library {

namespace {

constexpr const char *kEngineTarget = "app_lib::audio::engine";
constexpr const char *kLibraryTarget = "app_lib::library";
constexpr const char *kDbTarget = "app_lib::db";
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
    static constexpr std::string_view known[] = {"mp3", "ogg",  "wav",  "aif", "m4a",
                                                 "aac", "flac", "aiff", "opus"};
    return std::find(std::begin(known), std::end(known), e) != std::end(known);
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

Result<void> scan_paths(const ScanHooks &hooks, const std::vector<std::string> &paths) {
    const std::vector<std::string> files = expand_scan_paths(paths);
    const std::uint64_t total = files.size();
    std::uint64_t scanned = 0;
    for (const auto &file : files) {
        ++scanned;
        // Such a name cannot travel in JSON, and a repaired one would name no file.
        if (!platform::text::is_valid_utf8(file)) {
            const std::string shown = lossy_utf8(file);
            report(hooks, shown, scanned, total);
            log::warn(kLibraryTarget, "[library] Skipping {}: file name is not valid UTF-8", shown);
            continue;
        }
        report(hooks, file, scanned, total);

        bool known = false;
        hooks.with_library([&](LibraryDb &db) {
            auto has = db.has_path(file);
            if (!has) {
                log::error(kDbTarget, "[library] Duplicate check failed for {}: {}",
                           quoted_path(file), has.error().message);
                return;
            }
            known = *has;
        });
        if (known)
            continue;

        auto meta = hooks.read_metadata ? hooks.read_metadata(file) : read_track_metadata(file);
        if (!meta) {
            log::warn(kLibraryTarget, "[library] Skipping {}: {}", quoted_path(file),
                      meta.error().message);
            continue;
        }
        NewTrackRow row;
        row.path = file;
        row.title = title_for(file, meta->title);
        row.artist = meta->artist;
        row.album = meta->album;
        row.genres_json = genre_list_json(meta->genre);
        row.year = meta->year;
        row.duration_secs = meta->duration_secs;
        row.sample_rate = meta->sample_rate;
        row.channels = meta->channels;
        row.added_at = platform::unix_millis();
        row.bpm = meta->bpm;
        row.musical_key = meta->musical_key;
        row.loudness_lufs = meta->loudness_lufs;
        // Small scans get their peaks now; larger ones leave them to the backfill.
        if (total < kPeaksDuringScanBelow && hooks.compute_peaks) {
            auto peaks = hooks.compute_peaks(file, kPeakBuckets);
            if (peaks)
                row.waveform_peaks_json = LibraryDb::peaks_json(*peaks);
        }

        Result<void> inserted = fail("Library not ready");
        hooks.with_library([&](LibraryDb &db) { inserted = db.insert_scanned(row); });
        if (!inserted)
            return inserted;
    }
    report(hooks, std::string(), total, total);
    return {};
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
    platform::spawn_named(
        "library-backfill", [hooks] { backfill_waveform_peaks(hooks); }, "failed to spawn thread")
        .detach();
}

void backfill_waveform_peaks(const ScanHooks &hooks) {
    std::vector<std::string> paths;
    hooks.with_library([&](LibraryDb &db) {
        auto listed = db.paths_without_peaks(kBackfillBatch);
        if (!listed) {
            log::error(kDbTarget, "[library] Waveform backfill listing failed: {}",
                       listed.error().message);
            return;
        }
        paths = std::move(*listed);
    });
    for (const auto &path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && hooks.compute_peaks) {
            auto peaks = hooks.compute_peaks(path, kPeakBuckets);
            if (peaks) {
                hooks.with_library([&](LibraryDb &db) {
                    auto stored = db.set_waveform_peaks(path, *peaks);
                    if (!stored)
                        log::error(kDbTarget, "[library] Storing waveform peaks of {} failed: {}",
                                   quoted_path(path), stored.error().message);
                });
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(hooks.backfill_pause_ms));
    }
}

} // namespace zorvi::library
