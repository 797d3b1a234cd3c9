#pragma once
// The smart playlists service: the slot holding the store once zorvi.db is open. Its
// evaluations live with the engine (audio/engine/smart_playlist_ops.hpp), which also reaches
// the library, the station store and the standby settings.
#include "audio/smart_playlist/smart_playlist_store.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace zorvi::audio {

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

private:
    std::mutex mutex_;
    std::unique_ptr<SmartPlaylistStore> store_; // guarded by mutex_
};

} // namespace zorvi::audio
