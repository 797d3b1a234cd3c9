/*
 * Keeps the playlists in memory, stores each edit in the database and steps the decks through
 * them. Edits work on a copy that replaces the playlist in the map once it is written; playback
 * moves change the cursor in the map without a write. Changes that can alter what a deck plays
 * next run through moving_next, which drops outdated pre-decodes. mutex_ is taken first, then
 * map_mutex_ or decks_mutex_, and these two are not held together. Loading a deck and reading the
 * standby settings happen outside mutex_.
 */
#include "studio/content/playlist_store.hpp"

#include "audio/engine/decks.hpp"
#include "db/playlist_tables.hpp"
#include "db/settings_keys.hpp"
#include "db/station_store.hpp"
#include "platform/clock.hpp"
#include "platform/ids.hpp"
#include "studio/content/smart_playlist_store.hpp"

#include <algorithm>

namespace zorvi::studio {

using records::LoopMode;
using records::PlaybackMode;
using records::PlaylistDetail;
using records::PlaylistEntry;

namespace {

std::uint64_t playlist_store_now_ms() {
    const auto ms = platform::unix_millis();
    // A clock before 1970 gives a negative value, which would turn into a huge number when made
    // unsigned.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::optional<std::string> path_of(const PlaylistEntry *e) {
    return e ? std::optional<std::string>(e->path) : std::nullopt;
}

// Entries are handed out as copies, because a pointer into a playlist is good only while the map
// lock is held.
std::optional<PlaylistEntry> copy_of(const PlaylistEntry *e) {
    return e ? std::optional<PlaylistEntry>(*e) : std::nullopt;
}

// The answer of a change while nothing is attached: nothing could be written.
template <class T> Result<T> not_ready() {
    return fail(kPlaylistEngineNotReady);
}

} // namespace

// ---- cursor -------------------------------------------------------------------------------

std::size_t PlaylistCursor::position_count(const PlaylistDetail &p) {
    // current_index counts places in this sequence: in shuffle it is a place in shuffle_order,
    // otherwise an index into entries.
    return p.mode == PlaybackMode::Shuffle ? p.shuffle_order.size() : p.entries.size();
}

// In shuffle the position is looked up twice: with the order {2, 0, 1}, position 0 is entries[2].
// A position outside the sequence gives null, which the callers turn into an empty answer.
const PlaylistEntry *PlaylistCursor::entry_at(const PlaylistDetail &p, std::uint64_t pos) {
    if (p.mode == PlaybackMode::Ordered)
        return pos < p.entries.size() ? &p.entries[pos] : nullptr;
    if (pos >= p.shuffle_order.size())
        return nullptr;
    const auto index = p.shuffle_order[pos];
    // The order can be older than the entries: set_tracks and remove_track change the entries
    // first and look up the current one before rebuilding, so the stored index needs its own
    // check.
    return index < p.entries.size() ? &p.entries[index] : nullptr;
}

// Only the order is replaced; current_index keeps its place. Without a current entry the path to
// avoid is empty, as in a first shuffle.
void PlaylistCursor::rebuild_avoiding_current(PlaylistDetail &p) {
    const PlaylistEntry *cur = current(p);
    const std::string avoid = cur ? cur->path : std::string();
    p.shuffle_order = records::new_shuffle_order(p.entries, avoid);
}

std::optional<PlaylistEntry> PlaylistCursor::next(PlaylistDetail &p) {
    const std::size_t n = position_count(p);
    switch (p.loop_mode) {
    case LoopMode::None:
        // Adding 1 on the left avoids n - 1, which would wrap for an empty playlist. With 3
        // entries and the cursor on 2 there is no next, and the cursor stays on 2, so the current
        // entry is still known.
        if (p.current_index + 1 >= n)
            return std::nullopt;
        ++p.current_index;
        return copy_of(current(p));
    case LoopMode::Playlist: {
        if (n == 0)
            return std::nullopt;
        // The path is noted before the step, since afterwards the current entry is already another
        // one. It is the track just played, which the new order is asked to avoid.
        const PlaylistEntry *cur = current(p);
        const std::string noted = cur ? cur->path : std::string();
        // The step wraps: with 3 entries, 2 becomes 3 % 3 = 0. Reaching 0 starts a new round, and
        // in shuffle each round gets a new order.
        p.current_index = (p.current_index + 1) % n;
        if (p.current_index == 0 && p.mode == PlaybackMode::Shuffle)
            p.shuffle_order = records::new_shuffle_order(p.entries, noted);
        return copy_of(current(p));
    }
    // The cursor stays put, so the same entry is answered again and again; with no current entry
    // the answer is empty.
    case LoopMode::Single:
        return copy_of(current(p));
    }
    return std::nullopt;
}

// Follows the same loop rules as next() but neither moves the cursor nor reshuffles; at the end of
// a looping shuffle it answers from the order as it stands.
std::optional<PlaylistEntry> PlaylistCursor::peek_next(const PlaylistDetail &p) {
    const std::size_t n = position_count(p);
    switch (p.loop_mode) {
    case LoopMode::None:
        // No count is needed here, because entry_at answers null past the end.
        return copy_of(entry_at(p, p.current_index + 1));
    case LoopMode::Playlist:
        if (n == 0)
            return std::nullopt;
        return copy_of(entry_at(p, (p.current_index + 1) % n));
    case LoopMode::Single:
        return copy_of(current(p));
    }
    return std::nullopt;
}

// At the first place only the playlist loop goes back to the end, for example from 0 to 3 with 4
// entries. In the other loop modes the cursor stays and the first track is answered again, so it
// restarts.
std::optional<std::string> PlaylistCursor::previous(PlaylistDetail &p) {
    const std::size_t n = position_count(p);
    if (p.current_index > 0)
        --p.current_index;
    else if (p.loop_mode == LoopMode::Playlist && n > 0)
        p.current_index = n - 1;
    return path_of(current(p));
}

// A position past the end lands on the last place: 9 in a sequence of 5 becomes 4. The empty case
// returns first, since n - 1 would wrap.
std::optional<std::string> PlaylistCursor::seek(PlaylistDetail &p, std::uint64_t pos) {
    const std::size_t n = position_count(p);
    if (n == 0)
        return std::nullopt;
    p.current_index = std::min<std::uint64_t>(pos, n - 1);
    return path_of(current(p));
}

// ---- store --------------------------------------------------------------------------------

PlaylistStore::PlaylistStore(Decks *decks, std::shared_ptr<db::StationStore> station,
                             std::shared_ptr<SmartPlaylistStore> smart)
    : engine_decks_(decks), station_(std::move(station)), smart_(std::move(smart)) {}

// Takes over the contents of a loaded store, or empties this one when given null. Holding mutex_
// throughout keeps the service methods from seeing the new database with the old deck assignments
// or gapless settings.
void PlaylistStore::attach(std::unique_ptr<PlaylistStore> loaded) {
    std::lock_guard lock(mutex_);
    {
        std::lock_guard map_lock(map_mutex_);
        if (loaded) {
            std::lock_guard loaded_lock(loaded->map_mutex_);
            db_ = loaded->db_;
            playlists_ = std::move(loaded->playlists_);
        } else {
            db_.reset();
            playlists_.clear();
        }
    }
    {
        std::lock_guard decks_lock(decks_mutex_);
        // The assignments name playlists of the previous contents, so both decks start without
        // one.
        decks_ = {};
    }
    gapless.set(loaded ? loaded->gapless.get() : GaplessCell{}.get());
}

std::unique_ptr<PlaylistStore> PlaylistStore::load_from_db(db::StationDb database) {
    auto store = std::make_unique<PlaylistStore>(database);
    // An empty database still gives a usable store: it holds the database, so playlists can be
    // created in it.
    if (db::playlist_count(database) <= 0)
        return store;
    std::map<std::string, PlaylistDetail> loaded;
    db::collect_playlists_with_tracks(db::playlist_list(database), database, loaded);
    for (auto &[id, detail] : loaded)
        store->playlists_.emplace(id, std::move(detail));
    return store;
}

// Writes either the playlist row alone or the row together with its whole track list. The caller
// must have checked that db_ is set and must hold map_mutex_, so that what is written and what the
// map receives stay the same.
Result<void> PlaylistStore::write(const PlaylistDetail &copy, Stored what) const {
    if (what == Stored::Row)
        return db::playlist_insert(*db_, copy.to_db_row());
    std::vector<records::PlaylistTrackRow> rows;
    rows.reserve(copy.entries.size());
    // A track's stored position is its index in entries, not its shuffle place, so a change of
    // list order needs the track rows written again.
    for (std::size_t i = 0; i < copy.entries.size(); ++i)
        rows.push_back(copy.entries[i].to_track_row(copy.id, static_cast<std::int64_t>(i)));
    return db::playlist_save_with_tracks(*db_, copy.to_db_row(), rows);
}

// Shared path of the playlist edits. The answer is true when the edit was stored, false when the
// id is unknown or fn refused, and an error when there is no database or the write failed. A
// refusal leaves the database and the modification time alone. fn runs with map_mutex_ held and
// must not take it.
template <class F>
Result<bool> PlaylistStore::edit_and_store(std::string_view id, Stored what, F &&fn) {
    // The edit is made on a copy and takes the map's place only once it is stored, so a write
    // that fails leaves the playlist as it was. The map lock is held through the write: an
    // edit in between would otherwise be lost to the older copy.
    std::lock_guard lock(map_mutex_);
    if (!db_)
        return not_ready<bool>();
    auto it = playlists_.find(id);
    if (it == playlists_.end())
        return false;
    PlaylistDetail copy = it->second;
    if (!fn(copy))
        return false;
    copy.updated_at = playlist_store_now_ms();
    if (auto stored = write(copy, what); !stored)
        return std::unexpected(stored.error());
    it->second = std::move(copy);
    return true;
}

// Runs a change under mutex_ and then compares each deck's pre-decode with its next entry as it
// now is. fn must not take mutex_ again, and must have let go of the map and deck locks when it
// returns, because the peek below takes both. The answer of fn is passed through, and the
// comparison is made even when the change failed.
template <class F> auto PlaylistStore::moving_next(F &&fn) {
    std::lock_guard lock(mutex_);
    auto answer = fn();
    if (!db_ || !engine_decks_)
        return answer;
    // A deck's pre-decode made for an entry that is no longer its next one is dropped, so the
    // pump decodes the right one before the end.
    for (std::size_t deck : {kDeckA, kDeckB}) {
        // A deck without a next entry passes no path, so there is nothing for a pre-decode to
        // match.
        auto next = peek_next_for_deck(deck);
        (void)engine_decks_->drop_predecode_unless(
            deck, next ? std::optional<std::string_view>(next->path) : std::nullopt);
    }
    return answer;
}

// No path means there is nothing to load, and the deck keeps what it has. The callers get here
// after moving_next has returned, so mutex_ is not held during the load.
void PlaylistStore::load_paused(std::size_t deck, std::optional<std::string> path) {
    if (path && engine_decks_)
        engine_decks_->load_track(deck == kDeckA ? "A" : "B", std::move(*path), false);
}

Result<PlaylistDetail> PlaylistStore::create(std::string name, std::string description,
                                             records::PlaylistScope scope) {
    std::lock_guard service(mutex_);
    if (!db_)
        return not_ready<PlaylistDetail>();
    auto id = platform::new_uuid_v4();
    if (!id)
        return std::unexpected(id.error());
    PlaylistDetail d;
    d.id = *id;
    d.name = std::move(name);
    d.description = std::move(description);
    d.scope = scope;
    d.created_at = d.updated_at = playlist_store_now_ms();
    // The map lock spans the write and the insertion. The row goes first, so a failed write leaves
    // no playlist in memory that the database lacks. A new playlist has no entries, so the row
    // alone is enough.
    std::lock_guard lock(map_mutex_);
    if (auto stored = write(d, Stored::Row); !stored)
        return std::unexpected(stored.error());
    playlists_.insert_or_assign(d.id, d);
    return d;
}

// Takes only the map lock, so callers that already hold mutex_ can use it. The copy carries no
// standby mark of its own; get() works that out.
std::optional<PlaylistDetail> PlaylistStore::find(std::string_view id) const {
    std::lock_guard lock(map_mutex_);
    auto it = playlists_.find(id);
    if (it == playlists_.end())
        return std::nullopt;
    return it->second;
}

std::optional<PlaylistDetail> PlaylistStore::get(std::string_view id) const {
    // The standby settings are read before mutex_ is taken, so playlist work does not wait for the
    // settings read. The mark is set on the answer alone, not on the playlist in the map.
    const auto standby = standby_playlist_id();
    std::optional<PlaylistDetail> found;
    {
        std::lock_guard service(mutex_);
        found = find(id);
    }
    if (found)
        found->is_standby = standby && *standby == found->id;
    return found;
}

std::vector<records::PlaylistSummary> PlaylistStore::list() const {
    const auto standby = standby_playlist_id();
    std::vector<records::PlaylistSummary> rows;
    {
        std::lock_guard service(mutex_);
        std::lock_guard lock(map_mutex_);
        rows.reserve(playlists_.size());
        for (const auto &[id, d] : playlists_)
            rows.push_back(records::PlaylistSummary::from_detail(d));
    }
    // Sorting and marking work on the copied rows after both locks are released.
    db::sort_playlist_rows_insert_tail(rows);
    for (auto &r : rows)
        r.is_standby = standby && *standby == r.id;
    return rows;
}

// A name or description has no effect on what plays next, so this edit takes the service lock
// directly and skips the pre-decode comparison of moving_next.
Result<bool> PlaylistStore::update_meta(std::string_view id, std::string name,
                                        std::string description) {
    std::lock_guard service(mutex_);
    return edit_and_store(id, Stored::Row, [&](PlaylistDetail &d) {
        d.name = std::move(name);
        d.description = std::move(description);
        return true;
    });
}

Result<bool> PlaylistStore::set_mode(std::string_view id, PlaybackMode mode) {
    return moving_next([&] {
        return edit_and_store(id, Stored::Row, [&](PlaylistDetail &d) {
            d.mode = mode;
            // An existing order is kept when shuffle is chosen again. An empty one must be filled,
            // because the order's size is the number of places in shuffle and the playlist would
            // have none to play.
            if (mode == PlaybackMode::Shuffle && d.shuffle_order.empty())
                d.shuffle_order = records::new_shuffle_order(d.entries, "");
            return true;
        });
    });
}

// The loop mode alone can change the next entry: on the last track, None has no next while
// Playlist goes back to the first, so a pre-decode may become outdated.
Result<bool> PlaylistStore::set_loop_mode(std::string_view id, LoopMode mode) {
    return moving_next([&] {
        return edit_and_store(id, Stored::Row, [&](PlaylistDetail &d) {
            d.loop_mode = mode;
            return true;
        });
    });
}

Result<bool> PlaylistStore::set_scope(std::string_view id, records::PlaylistScope scope) {
    std::lock_guard service(mutex_);
    return edit_and_store(id, Stored::Row, [&](PlaylistDetail &d) {
        d.scope = scope;
        return true;
    });
}

// Appending can give the last track a successor it did not have, which is why the decks are
// checked again afterwards.
Result<bool> PlaylistStore::add_tracks(std::string_view id, std::vector<PlaylistEntry> entries) {
    return moving_next([&] {
        return edit_and_store(id, Stored::RowAndTracks, [&](PlaylistDetail &d) {
            for (auto &e : entries)
                d.entries.push_back(std::move(e));
            // New entries have no place in the old order and would not be reached in shuffle
            // without a new one.
            if (d.mode == PlaybackMode::Shuffle)
                PlaylistCursor::rebuild_avoiding_current(d);
            return true;
        });
    });
}

Result<bool> PlaylistStore::set_tracks(std::string_view id, std::vector<PlaylistEntry> entries) {
    return moving_next([&] {
        return edit_and_store(id, Stored::RowAndTracks, [&](PlaylistDetail &d) {
            // The avoided entry is the one the old order's first place names in the new list.
            d.current_index = 0;
            d.entries = std::move(entries);
            if (d.mode == PlaybackMode::Shuffle)
                PlaylistCursor::rebuild_avoiding_current(d);
            return true;
        });
    });
}

Result<bool> PlaylistStore::remove_track(std::string_view id, std::uint64_t index) {
    return moving_next([&] {
        return edit_and_store(id, Stored::RowAndTracks, [&](PlaylistDetail &d) {
            if (index >= d.entries.size())
                return false;
            d.entries.erase(d.entries.begin() + static_cast<std::ptrdiff_t>(index));
            const std::uint64_t count = d.entries.size();
            // Keeps the cursor inside the shorter list: with 3 entries and the cursor on 2,
            // removing one leaves 2 and the cursor moves to 1. An emptied list puts it at 0.
            if (d.current_index != 0 && d.current_index >= count)
                d.current_index = count == 0 ? 0 : count - 1;
            // Erasing shifts the later indexes down by one, so the numbers in the old order no
            // longer name the same entries.
            if (d.mode == PlaybackMode::Shuffle)
                PlaylistCursor::rebuild_avoiding_current(d);
            return true;
        });
    });
}

Result<bool> PlaylistStore::reorder_tracks(std::string_view id, std::uint64_t from,
                                           std::uint64_t to) {
    return moving_next([&] {
        return edit_and_store(id, Stored::RowAndTracks, [&](PlaylistDetail &d) {
            if (from >= d.entries.size() || to >= d.entries.size())
                return false;
            // The target counts the list without the moved entry: 3 to 1 in [A, B, C, D] leaves
            // [A, B, C] and then gives [A, D, B, C]. The checks above keep the insertion point
            // within the shortened list.
            PlaylistEntry moved = std::move(d.entries[from]);
            d.entries.erase(d.entries.begin() + static_cast<std::ptrdiff_t>(from));
            d.entries.insert(d.entries.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
            if (d.mode == PlaybackMode::Shuffle)
                PlaylistCursor::rebuild_avoiding_current(d);
            return true;
        });
    });
}

// The index counts entries, not shuffle places, and an empty config removes the override. The
// order of play is unchanged, so no deck needs its pre-decode compared.
Result<bool>
PlaylistStore::set_entry_crossfade(std::string_view id, std::uint64_t index,
                                   std::optional<records::CrossfadeEntryConfig> config) {
    std::lock_guard service(mutex_);
    return edit_and_store(id, Stored::RowAndTracks, [&](PlaylistDetail &d) {
        if (index >= d.entries.size())
            return false;
        d.entries[index].crossfade_override = config;
        return true;
    });
}

Result<void> PlaylistStore::set_track_cover_art(std::string_view id, std::string_view path,
                                                std::optional<std::string> cover_art) {
    std::lock_guard service(mutex_);
    std::lock_guard lock(map_mutex_);
    if (!db_)
        return not_ready<void>();
    // Cover art has its own database call, so the track list is not rewritten and the modification
    // time stays. The database goes first; memory follows only on success.
    if (auto stored = db::playlist_track_set_cover_art(*db_, id, path, cover_art); !stored)
        return stored;
    // A track may be in the playlist more than once, so each entry with this path gets the art.
    if (auto it = playlists_.find(id); it != playlists_.end())
        for (auto &e : it->second.entries)
            if (e.path == path)
                e.cover_art = cover_art;
    return {};
}

Result<void> PlaylistStore::remove(std::string_view id) {
    return moving_next([&]() -> Result<void> {
        {
            std::lock_guard lock(map_mutex_);
            if (!db_)
                return not_ready<void>();
            // The database goes first, so a failed delete leaves the playlist in memory and on its
            // decks.
            if (auto deleted = db::playlist_delete(*db_, id); !deleted)
                return deleted;
            if (auto it = playlists_.find(id); it != playlists_.end())
                playlists_.erase(it);
        }
        {
            // Decks playing from the deleted playlist lose their assignment. They then have no
            // next entry, so the comparison in moving_next also drops what was pre-decoded for
            // them.
            std::lock_guard lock(decks_mutex_);
            for (auto &deck : decks_)
                if (deck && *deck == id)
                    deck.reset();
        }
        return {};
    });
}

Result<void> PlaylistStore::set_gapless(const records::GaplessConfig &config) {
    // The settings live with the playlists: without a database they would not hold.
    std::lock_guard service(mutex_);
    if (!db_)
        return fail(std::string(db::kDatabaseNotReady));
    gapless.set(config);
    return {};
}

// ---- deck side ----------------------------------------------------------------------------

std::optional<std::string> PlaylistStore::assign_to_deck(std::size_t deck, std::string_view id,
                                                         std::uint64_t start) {
    // An unknown id returns before the deck is touched, so its former assignment stays. The start
    // counts places in the current sequence and is capped: 25 in a list of 10 becomes 9.
    std::optional<std::string> path;
    {
        std::lock_guard lock(map_mutex_);
        auto it = playlists_.find(id);
        if (it == playlists_.end())
            return std::nullopt;
        PlaylistDetail &d = it->second;
        if (d.mode == PlaybackMode::Ordered) {
            d.current_index =
                d.entries.empty() ? 0 : std::min<std::uint64_t>(start, d.entries.size() - 1);
        } else {
            d.current_index = d.shuffle_order.empty()
                                  ? 0
                                  : std::min<std::uint64_t>(start, d.shuffle_order.size() - 1);
            // With no order yet there is no place to start from, so the cursor was set to 0 above
            // and the fresh order is played from its beginning.
            if (d.shuffle_order.empty())
                d.shuffle_order = records::new_shuffle_order(d.entries, "");
        }
        path = path_of(PlaylistCursor::current(d));
    }
    {
        std::lock_guard lock(decks_mutex_);
        decks_.at(deck) = std::string(id);
    }
    return path;
}

// The 0 is a placeholder, since moving_next stores and returns what the change answers and cannot
// hold void. The deck lock ends with the lambda, before the decks are read again.
void PlaylistStore::unload_from_deck(std::size_t deck) {
    moving_next([&] {
        std::lock_guard lock(decks_mutex_);
        decks_.at(deck).reset();
        return 0;
    });
}

std::optional<std::string> PlaylistStore::assigned_playlist(std::size_t deck) const {
    std::lock_guard lock(decks_mutex_);
    // at() throws for a deck number out of range instead of reading past the array.
    return decks_.at(deck);
}

// Runs fn on the playlist assigned to a deck, or gives an empty answer when the deck has none or
// the playlist is gone. Self lets const and changing callers share the code. The type is worked
// out without running fn, so an empty map does no harm there. fn runs under map_mutex_ and should
// return values, not pointers into the playlist.
template <class Self, class F> auto PlaylistStore::on_deck(Self &self, std::size_t deck, F &&fn) {
    using Answer = decltype(fn(self.playlists_.begin()->second, std::string{}));
    // The id is copied out and the deck lock released before the map lock is taken, so the two are
    // not nested.
    auto id = self.assigned_playlist(deck);
    if (!id)
        return Answer{};
    std::lock_guard lock(self.map_mutex_);
    auto it = self.playlists_.find(*id);
    if (it == self.playlists_.end())
        return Answer{};
    return fn(it->second, *id);
}

// Moves the cursor and answers the path but loads nothing. It does not take mutex_, which lets
// next() call it inside moving_next.
std::optional<std::string> PlaylistStore::next_track(std::size_t deck) {
    return on_deck(*this, deck, [](PlaylistDetail &d, const std::string &) {
        auto entry = PlaylistCursor::next(d);
        return entry ? std::optional<std::string>(std::move(entry->path)) : std::nullopt;
    });
}

std::optional<std::string> PlaylistStore::previous_track(std::size_t deck) {
    return on_deck(*this, deck, [](PlaylistDetail &d, const std::string &) {
        return PlaylistCursor::previous(d);
    });
}

// The two pre-decode flags come from the caller, because they belong to the audio deck and not to
// the playlist. The index reported is a place in the sequence, so in shuffle it is not an index
// into entries.
std::optional<records::DeckPlaylistState>
PlaylistStore::deck_state(std::size_t deck, bool pre_decoding, bool pre_decode_ready) const {
    return on_deck(*this, deck, [&](const PlaylistDetail &d, const std::string &id) {
        return std::optional<records::DeckPlaylistState>(records::DeckPlaylistState{
            deck == kDeckA ? "A" : "B", id, d.current_index, copy_of(PlaylistCursor::current(d)),
            PlaylistCursor::peek_next(d), pre_decoding, pre_decode_ready});
    });
}

std::optional<PlaylistEntry> PlaylistStore::peek_next_for_deck(std::size_t deck) const {
    return on_deck(*this, deck, [](const PlaylistDetail &d, const std::string &) {
        return PlaylistCursor::peek_next(d);
    });
}

// ---- deck side, loading ------------------------------------------------------------------

void PlaylistStore::next(std::size_t deck) {
    // The argument is complete before load_paused starts, so the cursor has moved, outdated
    // pre-decodes are gone and mutex_ is free by the time the deck loads.
    load_paused(deck, moving_next([&] { return next_track(deck); }));
}

void PlaylistStore::prev(std::size_t deck) {
    load_paused(deck, moving_next([&] { return previous_track(deck); }));
}

void PlaylistStore::load_to_deck(std::size_t deck, std::string_view id, std::uint64_t start) {
    // An unknown playlist gives no path, so the deck keeps its present track.
    load_paused(deck, moving_next([&] { return assign_to_deck(deck, id, start); }));
}

std::optional<std::string> PlaylistStore::seek_to(std::size_t deck, std::uint64_t position) {
    auto path = moving_next([&] {
        return on_deck(*this, deck, [position](PlaylistDetail &d, const std::string &) {
            return PlaylistCursor::seek(d, position);
        });
    });
    // The path is copied here because it is also the answer.
    load_paused(deck, path);
    return path;
}

std::optional<records::DeckPlaylistState> PlaylistStore::active_state(std::size_t deck) {
    if (!engine_decks_)
        return std::nullopt;
    audio::DeckState &state = *engine_decks_->at(deck);
    // The deck's flags are read before mutex_ is taken, so they may be slightly older than the
    // playlist state they are returned with.
    const bool pre_decoding = state.pre_decode_pending.load(std::memory_order_acquire);
    const bool ready = state.has_pending();
    std::lock_guard service(mutex_);
    if (!db_)
        return std::nullopt;
    return deck_state(deck, pre_decoding, ready);
}

// ---- standby source -----------------------------------------------------------------------

std::optional<std::string> PlaylistStore::smart_playlist_name(std::string_view id) const {
    if (!smart_)
        return std::nullopt;
    // The callback can be given null when no store is behind the handle, which counts as not
    // found. The name is moved out as a string, so nothing refers to the store after the callback
    // ends.
    return smart_->with_store([&](SmartPlaylistStore *s) -> std::optional<std::string> {
        auto found = s ? s->get(id) : std::nullopt;
        return found ? std::optional<std::string>(std::move(found->name)) : std::nullopt;
    });
}

// The standby id when its kind is exactly "playlist".
std::optional<std::string> PlaylistStore::standby_playlist_id() const {
    auto source = read_standby_source();
    if (!source || source->second != "playlist")
        return std::nullopt;
    return std::move(source->first);
}

std::optional<std::pair<std::string, std::string>> PlaylistStore::read_standby_source() const {
    if (!station_)
        return std::nullopt;
    const db::StationStore &store = *station_;
    auto id = store.read_setting(db::keys::kStandbySourceId);
    // A failed read, a setting that does not exist and an empty value all count as no standby
    // source; the kind below is treated the same way, so a half-set pair is never answered.
    if (!id || !*id || (*id)->empty())
        return std::nullopt;
    auto kind = store.read_setting(db::keys::kStandbySourceKind);
    if (!kind || !*kind || (*kind)->empty())
        return std::nullopt;
    return std::pair{std::move(**id), std::move(**kind)};
}

std::optional<SourceRef> PlaylistStore::standby_source() const {
    auto source = read_standby_source();
    if (!source)
        return std::nullopt;
    // The settings hold just an id and a kind, so the name is looked up each time. A source that
    // has since been deleted is not found and reads as none, without the settings being changed.
    if (source->second == "smart") {
        auto name = smart_playlist_name(source->first);
        if (!name)
            return std::nullopt;
        return SourceRef{std::move(source->first), std::move(source->second), std::move(*name)};
    }
    if (source->second != "playlist")
        return std::nullopt;
    std::optional<PlaylistDetail> found;
    {
        std::lock_guard service(mutex_);
        found = find(source->first);
    }
    if (!found)
        return std::nullopt;
    return SourceRef{std::move(source->first), std::move(source->second), found->name};
}

Result<bool> PlaylistStore::set_standby_source(std::string_view id, std::string_view kind) {
    // False means the request does not fit: an unknown kind or an id that does not exist. Errors
    // are kept for a database that is not open or a write that fails.
    if (kind != "playlist" && kind != "smart")
        return false;
    // Without a database no playlist exists to check, and nothing could be written.
    if (!station_ || !station_->is_open())
        return fail(std::string(db::kDatabaseNotReady));
    bool exists = false;
    if (kind == "smart") {
        exists = smart_playlist_name(id).has_value();
    } else {
        // The lock covers the lookup alone and is released before the settings are written.
        std::lock_guard service(mutex_);
        exists = find(id).has_value();
    }
    if (!exists)
        return false;
    // Id and kind go in one call because they are only meaningful together: the kind decides where
    // the id is looked up.
    const std::array<std::pair<std::string_view, std::string_view>, 2> pairs{
        {{db::keys::kStandbySourceId, id}, {db::keys::kStandbySourceKind, kind}}};
    if (auto written = station_->write_settings("set_standby_source", pairs); !written)
        return std::unexpected(written.error());
    return true;
}

Result<bool> PlaylistStore::clear_standby_source() {
    if (!station_)
        return fail(std::string(db::kDatabaseNotReady));
    // Both keys are deleted together, so no id or kind is left behind to pair with a later value.
    const std::array<std::string_view, 2> keys{db::keys::kStandbySourceId,
                                               db::keys::kStandbySourceKind};
    if (auto deleted = station_->delete_settings("clear_standby_source", keys); !deleted)
        return std::unexpected(deleted.error());
    return true;
}

} // namespace zorvi::studio
