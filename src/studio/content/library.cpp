/*
 * Serves the music library by running each database call under one lock, through with_db, which
 * also answers for a library that is not open. Scans run on their own threads and reach the same
 * database through a set of hooks. The hooks hold shared pointers rather than the Library itself,
 * and the destructor joins the scan threads before the members go.
 */
#include "studio/content/library.hpp"

#include "audio/decoder/track_decoding.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "records/json/writer.hpp"

#include <utility>

namespace zorvi::studio {
using audio::compute_waveform_peaks;

Library::Library(std::shared_ptr<Emitter> emitter)
    : emitter_(std::move(emitter)), scans_(std::make_shared<platform::ThreadGroup>()) {}

Library::~Library() {
    scans_->join_all();
}

// The database is opened before the lock is taken, so other callers are not held up by it; the
// lock covers just the handover.
void Library::open(const std::string &zorvi_dir) {
    auto db = library::LibraryDb::open(zorvi_dir + "/library.db");
    if (!db) {
        log::error("app_lib::audio::engine", "[library] Failed to open database: {}",
                   db.error().message);
        return;
    }
    std::lock_guard lock(held_->mutex);
    held_->db.emplace(std::move(*db));
}

bool Library::is_open() const {
    std::lock_guard lock(held_->mutex);
    return held_->db.has_value();
}

// A closed library counts as success here, unlike in the with_db methods, so closing down does not
// report an error when there was nothing to write.
Result<void> Library::checkpoint() {
    std::lock_guard lock(held_->mutex);
    if (!held_->db)
        return {};
    return held_->db->checkpoint();
}

library::ScanHooks Library::scan_hooks() const {
    library::ScanHooks hooks;
    // The hook owns a share of the lock and database, so it stays valid without the Library. It
    // answers false when the database is closed and fn was not run. The lock lasts for one call of
    // fn, which must not call back into a method that takes it.
    hooks.with_library = [held = held_](const std::function<void(library::LibraryDb &)> &fn) {
        std::lock_guard lock(held->mutex);
        if (!held->db)
            return false;
        fn(*held->db);
        return true;
    };
    hooks.compute_peaks = [](const std::string &path, std::uint32_t buckets) {
        return compute_waveform_peaks(path, buckets);
    };
    // Progress is for display: if the record cannot be turned into JSON or the emit fails, the
    // scan carries on without that event.
    hooks.progress = [emitter = emitter_](const library::ScanProgress &p) {
        auto text = records::json::to_json_string(p);
        if (text)
            (void)emitter->emit(library::kScanProgressEvent, std::move(*text));
    };
    hooks.complete = [emitter = emitter_] {
        (void)emitter->emit(library::kScanCompleteEvent, library::kScanCompletePayload);
    };
    hooks.pool = pool_;
    // Passing the thread group along lets threads started during a scan join the same group, which
    // the destructor waits for.
    hooks.threads = scans_;
    return hooks;
}

// The hooks and paths are captured on the calling thread, before the new one starts, so the scan
// thread never touches this object. A failed spawn is not reported to the caller.
void Library::scan(std::vector<std::string> paths) {
    (void)scans_->spawn(
        "library-scan",
        [paths = std::move(paths), hooks = scan_hooks()] {
            library::run_library_scan(paths, hooks);
        },
        "failed to spawn thread");
}

Result<records::LibraryStats> Library::stats() {
    return with_db([](library::LibraryDb &db) { return db.stats(); });
}

Result<std::optional<records::Track>> Library::track_by_path(const std::string &path) {
    return with_db([&](library::LibraryDb &db) { return db.track_by_path(path); });
}

Result<std::vector<std::string>> Library::genres() {
    return with_db([](library::LibraryDb &db) { return db.genres(); });
}

Result<std::vector<records::Track>> Library::query(const records::TrackFilter &filter) {
    return with_db([&](library::LibraryDb &db) { return db.query_tracks(filter); });
}

Result<std::int64_t> Library::count(const records::TrackFilter &filter) {
    return with_db([&](library::LibraryDb &db) { return db.count_tracks(filter); });
}

// A search is a query whose filter has just the text set; the other filter fields keep their
// defaults.
Result<std::vector<records::Track>> Library::search(const std::string &query) {
    records::TrackFilter filter;
    filter.query = query;
    return this->query(filter);
}

Result<bool> Library::update(std::int64_t id, const records::TrackMetadataUpdate &update) {
    return with_db([&](library::LibraryDb &db) { return db.update_track(id, update); });
}

Result<std::uint64_t> Library::bulk_update(std::span<const std::int64_t> ids,
                                           const records::TrackMetadataUpdate &update) {
    // The lock is held for the whole run of ids, so no other library call comes between two
    // updates. The return type is spelled out because the body returns both a plain count and an
    // error.
    return with_db([&](library::LibraryDb &db) -> Result<std::uint64_t> {
        std::uint64_t changed = 0;
        for (std::int64_t id : ids) {
            auto r = db.update_track(id, update);
            if (!r)
                return std::unexpected(r.error());
            // An update that answers false is not counted: for three ids answering true, false,
            // true the result is 2.
            if (*r)
                ++changed;
        }
        return changed;
    });
}

Result<bool> Library::delete_track(const std::string &path) {
    return with_db([&](library::LibraryDb &db) { return db.delete_track(path); });
}

Result<std::vector<std::string>> Library::missing() {
    return with_db([](library::LibraryDb &db) { return db.all_paths(); });
}

Result<bool> Library::set_waveform(const std::string &path, std::span<const float> peaks) {
    return with_db([&](library::LibraryDb &db) { return db.set_waveform_peaks(path, peaks); });
}

Result<bool> Library::relocate_track(const std::string &old_path, const std::string &new_path) {
    return with_db([&](library::LibraryDb &db) { return db.relocate_track(old_path, new_path); });
}

Result<std::uint64_t> Library::relocate_folder(const std::string &old_folder,
                                               const std::string &new_folder) {
    return with_db(
        [&](library::LibraryDb &db) { return db.relocate_folder(old_folder, new_folder); });
}

} // namespace zorvi::studio
