#pragma once
// The playlists service: the playlist store (once zorvi.db is open), the decks' playlists, the
// gapless settings and the standby source. The loading operations let the store go before the
// deck loads the chosen entry (paused).
#include "audio/playlist/playlist_store.hpp"
#include "platform/error.hpp"
#include "records/playlist_records.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvi::db {
class StationStore;
}

namespace zorvi::audio {
class Decks;
}

namespace zorvi::studio {
using audio::Decks;
using audio::PlaylistStore;

class SmartPlaylists;

inline constexpr const char *kPlaylistEngineNotReady = "Playlist engine not ready";

struct SourceRef {
    std::string id;
    std::string kind;
    std::string name;

    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<SourceRef>("struct SourceRef", j::field("id", &SourceRef::id),
                                    j::field("kind", &SourceRef::kind),
                                    j::field("name", &SourceRef::name));
    }
};

// "A" is deck A; any other text is deck B.
constexpr std::size_t playlist_deck_index(std::string_view deck) {
    return deck == "A" ? PlaylistStore::kDeckA : PlaylistStore::kDeckB;
}

// Threads: every method from any thread (commands on the command thread, the pump's advance,
// the restore). Lock order: the store lock, then the store's own map and deck locks, then what
// with_store's function takes (the advance: a deck's load lock, the queue, the emitter); the
// station store, the smart-playlist slot and a deck load are called with it let go.
class Playlists {
public:
    // `decks` is owned by the engine, which outlives every call. `smart` resolves standby
    // sources of the kind "smart" (none: such a source never resolves).
    Playlists(Decks *decks, std::shared_ptr<db::StationStore> station,
              std::shared_ptr<SmartPlaylists> smart = nullptr);
    Playlists(const Playlists &) = delete;
    Playlists &operator=(const Playlists &) = delete;

    // The restore hands over the store it loaded from zorvi.db; without one every operation
    // answers its empty value.
    void attach(std::unique_ptr<PlaylistStore> store);
    void detach() { attach(nullptr); }

    // Runs fn(store) with the store lock held; store is null while none is attached.
    template <class F> auto with_store(F &&fn) {
        std::lock_guard lock(mutex_);
        return fn(store_.get());
    }

    std::optional<records::PlaylistDetail> get(std::string_view id);
    std::vector<records::PlaylistSummary> list();
    Result<records::PlaylistDetail> create(std::string name, std::string description,
                                           records::PlaylistScope scope);
    // The changes answer the store's error, or "Playlist engine not ready" without a store.
    Result<void> remove(std::string_view id);
    Result<bool> update_meta(std::string_view id, std::string name, std::string description);
    Result<bool> set_mode(std::string_view id, records::PlaybackMode mode);
    Result<bool> set_loop_mode(std::string_view id, records::LoopMode mode);
    Result<bool> set_scope(std::string_view id, records::PlaylistScope scope);
    Result<bool> add_tracks(std::string_view id, std::vector<records::PlaylistEntry> entries);
    Result<bool> set_tracks(std::string_view id, std::vector<records::PlaylistEntry> entries);
    Result<bool> remove_track(std::string_view id, std::uint64_t index);
    Result<bool> reorder_tracks(std::string_view id, std::uint64_t from, std::uint64_t to);
    Result<bool> set_entry_crossfade(std::string_view id, std::uint64_t index,
                                     std::optional<records::CrossfadeEntryConfig> config);
    Result<void> set_track_cover_art(std::string_view id, std::string_view path,
                                     std::optional<std::string> cover_art);

    void next(std::size_t deck);
    void prev(std::size_t deck);
    void seek_to(std::size_t deck, std::uint64_t index);
    void load_to_deck(std::size_t deck, std::string_view id, std::uint64_t start);
    void unload_from_deck(std::size_t deck);
    std::optional<records::DeckPlaylistState> active_state(std::size_t deck);

    // The defaults while no store is attached; a set without one changes nothing and answers
    // "Database is not ready or failed to open".
    records::GaplessConfig gapless();
    Result<void> set_gapless(const records::GaplessConfig &config);

    // (id, kind) when both keys hold non-empty texts.
    std::optional<std::pair<std::string, std::string>> read_standby_source() const;
    std::optional<SourceRef> standby_source();
    // Both keys in one transaction; false for another kind or an unknown item, the error for a
    // failed write.
    Result<bool> set_standby_source(std::string_view id, std::string_view kind);
    Result<bool> clear_standby_source();

private:
    // Runs fn(store) with the lock held, or gives `fallback` while no store is attached.
    template <class R, class F> R on_store(R fallback, F &&fn);
    // The same for a change that may move a deck's next entry; each deck's pre-decode is then
    // kept only while it is still that entry's.
    template <class R, class F> R on_store_edit(R fallback, F &&fn);
    void load_paused(std::size_t deck, std::optional<std::string> path);
    std::optional<std::string> standby_playlist_id() const;

    // The smart playlist's name, taking and letting go the smart-playlist slot lock.
    std::optional<std::string> smart_playlist_name(std::string_view id) const;

    Decks *decks_;
    std::shared_ptr<db::StationStore> station_;
    std::shared_ptr<SmartPlaylists> smart_;
    std::mutex mutex_;
    std::unique_ptr<PlaylistStore> store_; // guarded by mutex_
};

} // namespace zorvi::studio
