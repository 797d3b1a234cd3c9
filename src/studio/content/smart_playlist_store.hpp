#pragma once
// The station's smart playlists in memory, written through to the station database, and the
// runner of script-mode playlists. The engine's store is empty until the restore attaches what
// it loaded from zorvi.db. Its evaluations live with the engine
// (studio/content/smart_playlist_ops.hpp), which also reaches the library, the station store and
// the standby settings.
#include "db/station_db.hpp"
#include "library/library_db.hpp"
#include "platform/error.hpp"
#include "records/playlist_entry.hpp"
#include "records/smart_playlist_records.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::studio {

class AudioEngine;

inline constexpr const char *kSmartPlaylistEngineNotReady = "Smart playlist engine not ready";

// Runs a script-mode playlist's source on the library handle its evaluation holds. Scripts sit
// above the engine, so start-up installs the runner; without one every run fails.
using SmartScriptRunner = Result<std::vector<records::PlaylistEntry>> (*)(
    AudioEngine &, const library::LibraryDb &, const std::string &source);

// Threads: any, one call at a time per lock. Lock order: the slot lock (attach, with_store),
// then what with_store's function takes (the map lock; an evaluation also takes the library
// lock, then the station database's connection lock for a script). The map lock is held only
// while the map is read or changed and through a change's row write.
class SmartPlaylistStore {
public:
    // The engine's store: nothing until attach.
    SmartPlaylistStore() = default;
    explicit SmartPlaylistStore(db::StationDb db) : db_(std::move(db)) {}
    SmartPlaylistStore(const SmartPlaylistStore &) = delete;
    SmartPlaylistStore &operator=(const SmartPlaylistStore &) = delete;
    // Every stored row, oldest first; a later row of the same id wins.
    static std::unique_ptr<SmartPlaylistStore> load_from_db(db::StationDb db);

    // The restore hands over the rows (and database) it loaded from zorvi.db.
    void attach(std::unique_ptr<SmartPlaylistStore> loaded);
    // Runs fn(store) with the slot lock held; store is null while nothing is attached.
    template <class F> auto with_store(F &&fn) {
        std::lock_guard lock(mutex_);
        return fn(db_ ? this : nullptr);
    }
    void set_script_runner(SmartScriptRunner runner) { script_runner_.store(runner); }
    SmartScriptRunner script_runner() const { return script_runner_.load(); }

    std::optional<records::SmartPlaylist> get(std::string_view id) const;
    // Oldest first.
    std::vector<records::SmartPlaylistSummary> list_summaries() const;
    // A failed row write (logged) is the answer of each change below, and nothing is kept.
    Result<records::SmartPlaylist> create(std::string name, std::string description);
    // A full replacement; false for an id that is not cached (nothing is written then).
    Result<bool> update(std::string_view id, records::SmartPlaylistUpdate update);
    // The row delete is issued for any id.
    Result<void> remove(std::string_view id);

private:
    std::mutex mutex_;
    // Set by attach under both the slot and the map lock; read under either.
    std::optional<db::StationDb> db_;
    std::atomic<SmartScriptRunner> script_runner_{nullptr};
    mutable std::mutex map_mutex_;
    std::map<std::string, records::SmartPlaylist, std::less<>> playlists_; // guarded by map_mutex_
};

} // namespace zorvi::studio
