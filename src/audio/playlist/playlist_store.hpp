#pragma once
// The station's playlists in memory, written through to the station database, and the decks'
// positions in them. The playlist map and the deck-assignment pair have their own locks and are
// never held together. A change is written first and kept only once stored (the map lock is
// held through its write; the connection lock comes second and takes no other).
#include "db/station_db.hpp"
#include "records/enums.hpp"
#include "records/playlist_entry.hpp"
#include "records/playlist_records.hpp"

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::audio {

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

class PlaylistStore {
public:
    // Deck index: 0 is deck A, 1 is deck B.
    static constexpr std::size_t kDeckA = 0;
    static constexpr std::size_t kDeckB = 1;

    explicit PlaylistStore(db::StationDb db) : db_(std::move(db)) {}
    // Reads every stored playlist; cursors at 0, no shuffle order, no deck assigned.
    static std::unique_ptr<PlaylistStore> load_from_db(db::StationDb db);

    // Each change below answers the database's error when its write fails, and then keeps
    // nothing.
    Result<records::PlaylistDetail> create(std::string name, std::string description,
                                           records::PlaylistScope scope);
    std::optional<records::PlaylistDetail> get(std::string_view id) const;
    // Oldest first.
    std::vector<records::PlaylistSummary> list_summaries() const;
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

    // Deck side. Each gives a path to load, or nothing.
    std::optional<std::string> assign_to_deck(std::size_t deck, std::string_view id,
                                              std::uint64_t start);
    void unload_from_deck(std::size_t deck);
    std::optional<std::string> assigned_playlist(std::size_t deck) const;
    std::optional<std::string> next_track(std::size_t deck);
    std::optional<std::string> previous_track(std::size_t deck);
    std::optional<std::string> seek_to(std::size_t deck, std::uint64_t position);
    std::optional<records::DeckPlaylistState> deck_state(std::size_t deck, bool pre_decoding,
                                                         bool pre_decode_ready) const;
    std::optional<records::PlaylistEntry> peek_next_for_deck(std::size_t deck) const;

    GaplessCell gapless;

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

    db::StationDb db_;
    mutable std::mutex map_mutex_;
    std::map<std::string, records::PlaylistDetail, std::less<>> playlists_;
    mutable std::mutex decks_mutex_;
    std::array<std::optional<std::string>, 2> decks_;
};

} // namespace zorvi::audio
