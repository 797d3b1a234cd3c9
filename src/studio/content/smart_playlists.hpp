#pragma once
// The smart playlists service: the slot holding the store once zorvi.db is open. Its
// evaluations live with the engine (studio/content/smart_playlist_ops.hpp), which also reaches
// the library, the station store and the standby settings.
#include "library/library_db.hpp"
#include "platform/error.hpp"
#include "records/playlist_entry.hpp"
#include "studio/content/smart_playlist_store.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace zorvi::studio {

class AudioEngine;

// Runs a script-mode playlist's source on the library handle its evaluation holds. Scripts sit
// above the engine, so start-up installs the runner; without one every run fails.
using SmartScriptRunner = Result<std::vector<records::PlaylistEntry>> (*)(
    AudioEngine &, const library::LibraryDb &, const std::string &source);

// Threads: any, one call at a time per lock. Lock order: this slot's lock, then what fn takes
// (the store's map lock; an evaluation also takes the library lock, then the station
// database's connection lock for a script).
class SmartPlaylists {
public:
    void attach(std::unique_ptr<SmartPlaylistStore> store) {
        std::lock_guard lock(mutex_);
        store_ = std::move(store);
    }
    // Runs fn(store) with the slot lock held; store is null while none is attached.
    template <class F> auto with_store(F &&fn) {
        std::lock_guard lock(mutex_);
        return fn(store_.get());
    }
    void set_script_runner(SmartScriptRunner runner) { script_runner_.store(runner); }
    SmartScriptRunner script_runner() const { return script_runner_.load(); }

private:
    std::mutex mutex_;
    std::unique_ptr<SmartPlaylistStore> store_; // guarded by mutex_
    std::atomic<SmartScriptRunner> script_runner_{nullptr};
};

} // namespace zorvi::studio
