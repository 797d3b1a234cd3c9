#pragma once
// The music library service: the open library.db, its lock, the scans and their events. Every
// method answers "Library not ready" while library.db is not open.
#include "audio/engine/emitter.hpp"
#include "library/library_db.hpp"
#include "library/scan.hpp"
#include "platform/error.hpp"
#include "records/library_records.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvi::studio {
using audio::Emitter;

inline constexpr const char *kLibraryNotReady = "Library not ready";

// Threads: every method from any thread (commands on the command thread, the restore at
// start-up); scans run on a "library-scan" thread each (and its backfill thread), which take
// the lock per statement, so commands interleave with a long scan. Lock order: the library
// lock, then nothing but the database's own; scan events are emitted with it let go.
class Library {
public:
    explicit Library(std::shared_ptr<Emitter> emitter);
    // Waits for the scans and backfills still running (a backfill stops at its next file).
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // The restore's library step: opens `<zorvi_dir>/library.db`, or logs
    // "[library] Failed to open database: {}" and stays closed for the run.
    void open(const std::string &zorvi_dir);
    bool is_open() const;

    // At close: library.db's write-ahead log into its main file (nothing while it is closed).
    Result<void> checkpoint();

    // Starts one scan thread for `paths` and returns at once.
    void scan(std::vector<std::string> paths);
    // The hooks a scan runs with: this library and the emitter (shared, not copied).
    library::ScanHooks scan_hooks() const;

    Result<records::LibraryStats> stats();
    Result<std::optional<records::Track>> track_by_path(const std::string &path);
    Result<std::vector<std::string>> genres();
    Result<std::vector<records::Track>> query(const records::TrackFilter &filter);
    Result<std::int64_t> count(const records::TrackFilter &filter);
    Result<std::vector<records::Track>> search(const std::string &query);
    Result<bool> update(std::int64_t id, const records::TrackMetadataUpdate &update);
    // Stops at the first failure; earlier ids keep their changes.
    Result<std::uint64_t> bulk_update(std::span<const std::int64_t> ids,
                                      const records::TrackMetadataUpdate &update);
    Result<bool> delete_track(const std::string &path);
    Result<std::vector<std::string>> missing();
    Result<bool> set_waveform(const std::string &path, std::span<const float> peaks);
    Result<bool> relocate_track(const std::string &old_path, const std::string &new_path);
    Result<std::uint64_t> relocate_folder(const std::string &old_folder,
                                          const std::string &new_folder);

    // Runs fn(db) with the lock held, for a caller with a statement of its own.
    template <class Fn>
    auto with_db(Fn &&fn) -> decltype(fn(std::declval<library::LibraryDb &>())) {
        std::lock_guard lock(held_->mutex);
        if (!held_->db)
            return fail(kLibraryNotReady);
        return fn(*held_->db);
    }

private:
    // Shared with the scan threads, which may outlive the call that started them.
    struct Held {
        std::mutex mutex;
        std::optional<library::LibraryDb> db; // guarded by mutex
    };

    std::shared_ptr<Held> held_ = std::make_shared<Held>();
    std::shared_ptr<Emitter> emitter_;
    // Shared by every scan and backfill of this library; its threads start with the first scan.
    std::shared_ptr<library::ScanPool> pool_ =
        std::make_shared<library::ScanPool>(library::ScanPool::default_workers());
    // The scan and backfill threads, joined when the library goes.
    std::shared_ptr<platform::ThreadGroup> scans_;
};

} // namespace zorvi::studio
