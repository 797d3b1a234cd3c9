/*
 * Runs library calls by locking the engine's library slot, checking that it holds a database and
 * handing that database to one operation. open_engine_library fills the slot; until it has, calls
 * that go through with_db return the not-ready error. The mutex stays held for the whole
 * operation, so these calls run one after another, and a scan takes the same mutex for each of its
 * turns at the database. Scans run on a detached thread that shares the slots with the engine
 * through shared pointers.
 */
#include "audio/engine/library_ops.hpp"

#include "audio/decoder/track_decoding.hpp"
#include "audio/engine/app_handle.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "records/json/writer.hpp"

#include <mutex>
#include <utility>

namespace zorvi::audio {

namespace {

// Runs fn(db) with the slot held; "Library not ready" while the slot is empty.
template <class Fn>
auto with_db(AudioEngine &engine, Fn &&fn) -> decltype(fn(std::declval<library::LibraryDb &>())) {
    // One lock covers both the check and the call, so the slot cannot be swapped or emptied
    // between them. A long operation therefore holds up every other user of the slot.
    std::lock_guard lock(engine.library->mutex);
    if (!engine.library->value)
        return fail(kLibraryNotReady);
    // The result is built before the lock is let go, and fn must return a Result type, since the
    // not-ready error above is returned through the same type.
    return fn(engine.library->value->db);
}

} // namespace

void open_engine_library(AudioEngine &engine, const std::string &zorvi_dir) {
    // The database is opened before the lock is taken, so a slow open does not block other users
    // of the slot.
    auto db = library::LibraryDb::open(zorvi_dir + "/library.db");
    if (!db) {
        log::error("app_lib::audio::engine", "[library] Failed to open database: {}",
                   db.error().message);
        return;
    }
    std::lock_guard lock(engine.library->mutex);
    // Reached only with an open database, which is moved into the slot.
    engine.library->value = std::make_shared<LibraryDbSlot>(LibraryDbSlot{std::move(*db)});
}

library::ScanHooks library_scan_hooks(std::shared_ptr<SharedSlot<LibraryDbSlot>> library,
                                      std::shared_ptr<SharedSlot<AppHandleSlot>> app_handle) {
    library::ScanHooks hooks;
    // Locks for one callback at a time, not for the whole scan, so other library calls can run in
    // between. False means the slot was empty and fn did not run.
    hooks.with_library = [library](const std::function<void(library::LibraryDb &)> &fn) {
        std::lock_guard lock(library->mutex);
        if (!library->value)
            return false;
        fn(library->value->db);
        return true;
    };
    // This hook takes no slot lock itself.
    hooks.compute_peaks = [](const std::string &path, std::uint32_t buckets) {
        return compute_waveform_peaks(path, buckets);
    };
    hooks.progress = [app_handle](const library::ScanProgress &p) {
        auto text = records::json::to_json_string(p);
        // Progress that cannot be turned into JSON is skipped, and a failed emit is ignored, so
        // neither stops the scan.
        if (text)
            (void)emit_event(*app_handle, library::kScanProgressEvent, std::move(*text));
    };
    hooks.complete = [app_handle] {
        (void)emit_event(*app_handle, library::kScanCompleteEvent, library::kScanCompletePayload);
    };
    return hooks;
}

void spawn_library_scan(AudioEngine &engine, std::vector<std::string> paths) {
    // Built on the calling thread so that the new thread holds only the shared slots and never a
    // reference to the engine.
    auto hooks = library_scan_hooks(engine.library, engine.app_handle);
    // The thread owns its paths and hooks and is detached, so there is no handle to join or cancel
    // it with. Each call starts a thread of its own.
    platform::spawn_named(
        "library-scan",
        [paths = std::move(paths), hooks = std::move(hooks)] {
            library::run_library_scan(paths, hooks);
        },
        "failed to spawn thread")
        .detach();
}

Result<records::LibraryStats> get_library_stats(AudioEngine &engine) {
    return with_db(engine, [](library::LibraryDb &db) { return db.stats(); });
}

Result<std::optional<records::Track>> get_track_by_path(AudioEngine &engine,
                                                        const std::string &path) {
    // Capturing path by reference is fine here because with_db runs the lambda before it returns.
    return with_db(engine, [&](library::LibraryDb &db) { return db.track_by_path(path); });
}

Result<std::vector<std::string>> get_library_genres(AudioEngine &engine) {
    return with_db(engine, [](library::LibraryDb &db) { return db.genres(); });
}

Result<std::vector<records::Track>> query_library_tracks(AudioEngine &engine,
                                                         const records::TrackFilter &filter) {
    return with_db(engine, [&](library::LibraryDb &db) { return db.query_tracks(filter); });
}

Result<std::vector<records::Track>> search_library_tracks(AudioEngine &engine,
                                                          const std::string &query) {
    records::TrackFilter filter;
    filter.query = query;
    // Every filter field but the query text keeps its default. The lock is taken inside this call,
    // so none is taken here.
    return query_library_tracks(engine, filter);
}

Result<bool> update_library_track(AudioEngine &engine, std::int64_t id,
                                  const records::TrackMetadataUpdate &update) {
    return with_db(engine, [&](library::LibraryDb &db) { return db.update_track(id, update); });
}

Result<std::uint64_t> bulk_update_library_tracks(AudioEngine &engine,
                                                 std::span<const std::int64_t> ids,
                                                 const records::TrackMetadataUpdate &update) {
    // The return type is spelled out because the body returns both an error and a plain count,
    // from which it could not be deduced. The whole batch runs under one lock, so no other library
    // call comes between two ids.
    return with_db(engine, [&](library::LibraryDb &db) -> Result<std::uint64_t> {
        std::uint64_t changed = 0;
        for (std::int64_t id : ids) {
            auto r = db.update_track(id, update);
            if (!r)
                return std::unexpected(r.error());
            // A false result is not an error; the id just goes uncounted. Results of true, false,
            // true give 2, but a failure on the third id returns the error without the count.
            if (*r)
                ++changed;
        }
        return changed;
    });
}

Result<bool> delete_track_from_library(AudioEngine &engine, const std::string &path) {
    return with_db(engine, [&](library::LibraryDb &db) { return db.delete_track(path); });
}

Result<std::vector<std::string>> get_missing_library_tracks(AudioEngine &engine) {
    return with_db(engine, [](library::LibraryDb &db) { return db.all_paths(); });
}

Result<bool> set_library_track_waveform(AudioEngine &engine, const std::string &path,
                                        std::span<const float> peaks) {
    return with_db(engine,
                   [&](library::LibraryDb &db) { return db.set_waveform_peaks(path, peaks); });
}

Result<bool> relocate_library_track(AudioEngine &engine, const std::string &old_path,
                                    const std::string &new_path) {
    return with_db(engine,
                   [&](library::LibraryDb &db) { return db.relocate_track(old_path, new_path); });
}

Result<std::uint64_t> relocate_library_folder(AudioEngine &engine, const std::string &old_folder,
                                              const std::string &new_folder) {
    return with_db(
        engine, [&](library::LibraryDb &db) { return db.relocate_folder(old_folder, new_folder); });
}

} // namespace zorvi::audio
