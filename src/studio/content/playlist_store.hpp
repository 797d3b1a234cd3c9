#pragma once
// The station's playlists in memory, written through to the station database, the decks'
// positions in them, the gapless settings and the standby source. The loading operations let
// the service lock go before the deck loads the chosen entry (paused).
#include "db/station_db.hpp"
#include "platform/error.hpp"
#include "records/enums.hpp"
#include "records/playlist_entry.hpp"
#include "records/playlist_records.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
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

class SmartPlaylistStore;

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

// Cursor rules on one playlist record (the caller holds whatever guards it).
struct PlaylistCursor {
    // Length of the position list: entries when ordered, the shuffle order when shuffled.
    static std::size_t position_count(const records::PlaylistDetail &p);
    // The entry at position `pos`, or null.
    static const records::PlaylistEntry *entry_at(const records::PlaylistDetail &p,
                                                  std::uint64_t pos);
    static const records::PlaylistEntry *current(const records::PlaylistDetail &p) {
        return entry_at(p, p.current_index);
    }
    // Advances by the loop mode and gives the new current entry; rebuilds a shuffled order at
    // its wrap, avoiding the entry that was current.
    static std::optional<records::PlaylistEntry> next(records::PlaylistDetail &p);
    // The entry `next` would give, never rebuilding the order.
    static std::optional<records::PlaylistEntry> peek_next(const records::PlaylistDetail &p);
    static std::optional<std::string> previous(records::PlaylistDetail &p);
    static std::optional<std::string> seek(records::PlaylistDetail &p, std::uint64_t pos);
    // A new shuffle order avoiding the current entry's path.
    static void rebuild_avoiding_current(records::PlaylistDetail &p);
};

// The engine's gapless settings (read by the pump and the gapless commands only).
class GaplessCell {
public:
    records::GaplessConfig get() const {
        std::lock_guard lock(mutex_);
        return config_;
    }
    void set(const records::GaplessConfig &c) {
        std::lock_guard lock(mutex_);
        config_ = c;
    }

private:
    mutable std::mutex mutex_;
    records::GaplessConfig config_{5000, 0, 1};
};

// Threads: every method from any thread (commands on the command thread, the pump's advance,
// the restore). Lock order: the service lock (the playlists' reads and changes, the deck
// loads and with_store; never the cursor steps or the standby settings), then the map lock or the
// deck-assignment lock (never held together; the map lock is held through a change's write, and the
// connection lock comes second and takes no other), then what the service lock's holder takes next
// (a deck's pre-decode; the advance: a deck's load lock, the queue, the emitter). The station
// store, the smart-playlist slot and a deck load are called with the service lock let go. A change
// is written first and kept only once stored.
class PlaylistStore {
public:
    // Deck index: 0 is deck A, 1 is deck B.
    static constexpr std::size_t kDeckA = 0;
    static constexpr std::size_t kDeckB = 1;

    // The engine's playlists, empty until the restore attaches what it loaded. `decks` is owned
    // by the engine, which outlives every call. `smart` resolves standby sources of the kind
    // "smart" (none: such a source never resolves).
    PlaylistStore(Decks *decks, std::shared_ptr<db::StationStore> station,
                  std::shared_ptr<SmartPlaylistStore> smart = nullptr);
    // Playlists on `db` alone: no decks to load, no standby source.
    explicit PlaylistStore(db::StationDb db) : db_(std::move(db)) {}
    PlaylistStore(const PlaylistStore &) = delete;
    PlaylistStore &operator=(const PlaylistStore &) = delete;
    // Reads every stored playlist; cursors at 0, no shuffle order, no deck assigned.
    static std::unique_ptr<PlaylistStore> load_from_db(db::StationDb db);

    // The restore hands over the playlists (and database) it loaded from zorvi.db; the decks'
    // places and the gapless settings start afresh. Without them every change answers
    // "Playlist engine not ready" and every read its empty value.
    void attach(std::unique_ptr<PlaylistStore> loaded);
    void detach() { attach(nullptr); }

    // Runs fn(store) with the service lock held; store is null while nothing is attached. fn
    // may call the cursor steps (assign_to_deck, next_track, previous_track, deck_state,
    // peek_next_for_deck, gapless) and none of the other methods.
    template <class F> auto with_store(F &&fn) {
        std::lock_guard lock(mutex_);
        return fn(db_ ? this : nullptr);
    }

    // The standby flag is read from the station store on every call.
    std::optional<records::PlaylistDetail> get(std::string_view id) const;
    // Oldest first.
    std::vector<records::PlaylistSummary> list() const;
    // Each change below answers the database's error when its write fails, and then keeps
    // nothing. One that may move a deck's next entry keeps each deck's pre-decode only while
    // it is still that entry's.
    Result<records::PlaylistDetail> create(std::string name, std::string description,
                                           records::PlaylistScope scope);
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
    // Every entry with exactly this path; updatedAt stays.
    Result<void> set_track_cover_art(std::string_view id, std::string_view path,
                                     std::optional<std::string> cover_art);
    Result<void> remove(std::string_view id);

    // Deck side: each moves the deck's place and loads the entry there (paused).
    void next(std::size_t deck);
    void prev(std::size_t deck);
    void load_to_deck(std::size_t deck, std::string_view id, std::uint64_t start);
    // Also gives the path it loads, or nothing.
    std::optional<std::string> seek_to(std::size_t deck, std::uint64_t position);
    void unload_from_deck(std::size_t deck);
    std::optional<records::DeckPlaylistState> active_state(std::size_t deck);

    // The cursor steps. Each gives a path to load, or nothing, and loads nothing itself.
    std::optional<std::string> assign_to_deck(std::size_t deck, std::string_view id,
                                              std::uint64_t start);
    std::optional<std::string> assigned_playlist(std::size_t deck) const;
    std::optional<std::string> next_track(std::size_t deck);
    std::optional<std::string> previous_track(std::size_t deck);
    std::optional<records::DeckPlaylistState> deck_state(std::size_t deck, bool pre_decoding,
                                                         bool pre_decode_ready) const;
    std::optional<records::PlaylistEntry> peek_next_for_deck(std::size_t deck) const;

    // The defaults while nothing is attached.
    GaplessCell gapless;
    // A set while nothing is attached changes nothing and answers "Database is not ready or
    // failed to open".
    Result<void> set_gapless(const records::GaplessConfig &config);

    // (id, kind) when both keys hold non-empty texts.
    std::optional<std::pair<std::string, std::string>> read_standby_source() const;
    std::optional<SourceRef> standby_source() const;
    // Both keys in one transaction; false for another kind or an unknown item, the error for a
    // failed write.
    Result<bool> set_standby_source(std::string_view id, std::string_view kind);
    Result<bool> clear_standby_source();

private:
    // The row alone, or the row and its tracks in one transaction.
    enum class Stored { Row, RowAndTracks };
    Result<void> write(const records::PlaylistDetail &copy, Stored what) const;
    // Runs fn(copy) on a copy of a known playlist; when fn answers true the copy is stored and
    // then replaces the playlist. False for an unknown id or when fn refused.
    template <class F> Result<bool> edit_and_store(std::string_view id, Stored what, F &&fn);
    // fn(detail, id) under the map lock for the playlist assigned to `deck`; nullopt (fn's
    // empty answer) when the deck has none or it was deleted.
    template <class Self, class F> static auto on_deck(Self &self, std::size_t deck, F &&fn);
    // fn() with the service lock held, then each deck's pre-decode made for an entry that is
    // no longer its next one is dropped.
    template <class F> auto moving_next(F &&fn);
    void load_paused(std::size_t deck, std::optional<std::string> path);
    std::optional<records::PlaylistDetail> find(std::string_view id) const;
    std::optional<std::string> standby_playlist_id() const;
    // The smart playlist's name, taking and letting go the smart-playlist slot lock.
    std::optional<std::string> smart_playlist_name(std::string_view id) const;

    Decks *engine_decks_ = nullptr;
    std::shared_ptr<db::StationStore> station_;
    std::shared_ptr<SmartPlaylistStore> smart_;
    mutable std::mutex mutex_;
    // Set by attach under both the service and the map lock; read under either.
    std::optional<db::StationDb> db_;
    mutable std::mutex map_mutex_;
    std::map<std::string, records::PlaylistDetail, std::less<>> playlists_;
    mutable std::mutex decks_mutex_;
    std::array<std::optional<std::string>, 2> decks_;
};

// "A" is deck A; any other text is deck B.
constexpr std::size_t playlist_deck_index(std::string_view deck) {
    return deck == "A" ? PlaylistStore::kDeckA : PlaylistStore::kDeckB;
}

} // namespace zorvi::studio
