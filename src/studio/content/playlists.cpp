/*
 * Guards a playlist store that may be absent: calls on it run under mutex_ and answer a
 * caller-chosen fallback while store_ is null. Changes that can alter what a deck plays next also
 * recheck both decks' pre-decodes before the lock is let go. Deck moves take a path from the store
 * under the lock and load it only afterwards. The standby source is kept apart from the store, as
 * an id and a kind in the station settings, and is resolved to a name or a flag on each read.
 */
#include "studio/content/playlists.hpp"

#include "audio/engine/decks.hpp"
#include "db/settings_keys.hpp"
#include "db/station_store.hpp"
#include "studio/content/smart_playlists.hpp"

#include <array>

namespace zorvi::studio {
using audio::DeckState;

// smart may be null, which leaves smart standby sources unresolved. station may not, because the
// standby methods dereference it unchecked. decks is a raw pointer and has to outlive this object.
Playlists::Playlists(Decks *decks, std::shared_ptr<db::StationStore> station,
                     std::shared_ptr<SmartPlaylists> smart)
    : decks_(decks), station_(std::move(station)), smart_(std::move(smart)) {}

std::optional<std::string> Playlists::smart_playlist_name(std::string_view id) const {
    if (!smart_)
        return std::nullopt;
    // The slot can be empty even when smart_ is set, so s is tested too; an empty slot and an
    // unknown id both give nullopt.
    return smart_->with_store([&](SmartPlaylistStore *s) -> std::optional<std::string> {
        auto found = s ? s->get(id) : std::nullopt;
        return found ? std::optional<std::string>(std::move(found->name)) : std::nullopt;
    });
}

// Passing null detaches, after which calls get their fallbacks. The old store is destroyed under
// the lock, so no fn can still be running on it.
void Playlists::attach(std::unique_ptr<PlaylistStore> store) {
    std::lock_guard lock(mutex_);
    store_ = std::move(store);
}

namespace {

// The answer of a change while no store is attached: nothing could be written.
template <class T> Result<T> not_ready() {
    return fail(kPlaylistEngineNotReady);
}

} // namespace

// fallback is built by the caller before the lock is taken, even when it goes unused. fn gets the
// store by reference for the length of the call, so what it returns must not point into the store,
// which attach can replace as soon as the lock is free.
template <class R, class F> R Playlists::on_store(R fallback, F &&fn) {
    std::lock_guard lock(mutex_);
    if (!store_)
        return fallback;
    return fn(*store_);
}

// For changes that can move a deck's next entry. Example, played in order: deck A is on a in [a,
// b, c] with b pre-decoded; moving index 1 to 2 gives [a, c, b], the next entry becomes c, and b's
// pre-decode is dropped.
template <class R, class F> R Playlists::on_store_edit(R fallback, F &&fn) {
    std::lock_guard lock(mutex_);
    if (!store_)
        return fallback;
    // The answer is kept while the decks are checked, and the check runs whether or not the change
    // succeeded; after a refused change the next entries are the same, so matching pre-decodes
    // stay.
    R answer = fn(*store_);
    // A deck's pre-decode made for an entry that is no longer its next one is dropped, so the
    // pump decodes the right one before the end.
    for (std::size_t deck : {PlaylistStore::kDeckA, PlaylistStore::kDeckB}) {
        // next must stay alive through the drop call, which gets only a view of its path. Entries
        // are matched by path, so a different entry with the same path keeps the pre-decode.
        auto next = store_->peek_next_for_deck(deck);
        (void)decks_->drop_predecode_unless(deck, next ? std::optional<std::string_view>(next->path)
                                                       : std::nullopt);
    }
    return answer;
}

// Callers compute path in the argument, so mutex_ is already released when the load starts.
// Without a path the deck is left as it is.
void Playlists::load_paused(std::size_t deck, std::optional<std::string> path) {
    if (path)
        decks_->load_track(deck == PlaylistStore::kDeckA ? "A" : "B", std::move(*path), false);
}

// The standby id when its kind is exactly "playlist".
std::optional<std::string> Playlists::standby_playlist_id() const {
    auto source = read_standby_source();
    // The kind is checked so that a smart playlist's id can never flag an ordinary playlist as
    // standby.
    if (!source || source->second != "playlist")
        return std::nullopt;
    return std::move(source->first);
}

std::optional<records::PlaylistDetail> Playlists::get(std::string_view id) {
    // Read before on_store, so the settings are not queried with mutex_ held.
    const auto standby = standby_playlist_id();
    auto found = on_store(std::optional<records::PlaylistDetail>{},
                          [&](PlaylistStore &s) { return s.get(id); });
    // Overwrites whatever flag the store's copy carries; the station settings alone decide it.
    if (found)
        found->is_standby = standby && *standby == found->id;
    return found;
}

std::vector<records::PlaylistSummary> Playlists::list() {
    const auto standby = standby_playlist_id();
    auto rows = on_store(std::vector<records::PlaylistSummary>{},
                         [](PlaylistStore &s) { return s.list_summaries(); });
    for (auto &r : rows)
        r.is_standby = standby && *standby == r.id;
    return rows;
}

Result<records::PlaylistDetail> Playlists::create(std::string name, std::string description,
                                                  records::PlaylistScope scope) {
    return on_store(
        Result<records::PlaylistDetail>(fail(kPlaylistEngineNotReady)),
        [&](PlaylistStore &s) { return s.create(std::move(name), std::move(description), scope); });
}

Result<void> Playlists::remove(std::string_view id) {
    // A deck may be assigned to the removed playlist, so its pre-decode has to be rechecked.
    return on_store_edit(not_ready<void>(), [&](PlaylistStore &s) { return s.remove(id); });
}

Result<bool> Playlists::update_meta(std::string_view id, std::string name,
                                    std::string description) {
    // Name and description do not affect the play order, so the decks need no recheck.
    return on_store(not_ready<bool>(), [&](PlaylistStore &s) {
        return s.update_meta(id, std::move(name), std::move(description));
    });
}

Result<bool> Playlists::set_mode(std::string_view id, records::PlaybackMode mode) {
    return on_store_edit(not_ready<bool>(), [&](PlaylistStore &s) { return s.set_mode(id, mode); });
}

Result<bool> Playlists::set_loop_mode(std::string_view id, records::LoopMode mode) {
    // At the last entry the loop mode decides what comes next, so a pre-decode can become wrong
    // without any track changing.
    return on_store_edit(not_ready<bool>(),
                         [&](PlaylistStore &s) { return s.set_loop_mode(id, mode); });
}

Result<bool> Playlists::set_scope(std::string_view id, records::PlaylistScope scope) {
    return on_store(not_ready<bool>(), [&](PlaylistStore &s) { return s.set_scope(id, scope); });
}

Result<bool> Playlists::add_tracks(std::string_view id,
                                   std::vector<records::PlaylistEntry> entries) {
    return on_store_edit(not_ready<bool>(),
                         [&](PlaylistStore &s) { return s.add_tracks(id, std::move(entries)); });
}

Result<bool> Playlists::set_tracks(std::string_view id,
                                   std::vector<records::PlaylistEntry> entries) {
    return on_store_edit(not_ready<bool>(),
                         [&](PlaylistStore &s) { return s.set_tracks(id, std::move(entries)); });
}

Result<bool> Playlists::remove_track(std::string_view id, std::uint64_t index) {
    return on_store_edit(not_ready<bool>(),
                         [&](PlaylistStore &s) { return s.remove_track(id, index); });
}

Result<bool> Playlists::reorder_tracks(std::string_view id, std::uint64_t from, std::uint64_t to) {
    return on_store_edit(not_ready<bool>(),
                         [&](PlaylistStore &s) { return s.reorder_tracks(id, from, to); });
}

Result<bool> Playlists::set_entry_crossfade(std::string_view id, std::uint64_t index,
                                            std::optional<records::CrossfadeEntryConfig> config) {
    // The crossfade leaves the entry's path and position alone, and pre-decodes are matched by
    // path, so no recheck is needed.
    return on_store(not_ready<bool>(),
                    [&](PlaylistStore &s) { return s.set_entry_crossfade(id, index, config); });
}

Result<void> Playlists::set_track_cover_art(std::string_view id, std::string_view path,
                                            std::optional<std::string> cover_art) {
    return on_store(not_ready<void>(), [&](PlaylistStore &s) {
        return s.set_track_cover_art(id, path, std::move(cover_art));
    });
}

void Playlists::next(std::size_t deck) {
    // The recheck sees the cursor after its move. In [a, b, c] going from a to b, the next entry
    // is now c, so a pre-decode of b is dropped and b is loaded afresh.
    load_paused(deck, on_store_edit(std::optional<std::string>{},
                                    [&](PlaylistStore &s) { return s.next_track(deck); }));
}

void Playlists::prev(std::size_t deck) {
    load_paused(deck, on_store_edit(std::optional<std::string>{},
                                    [&](PlaylistStore &s) { return s.previous_track(deck); }));
}

void Playlists::seek_to(std::size_t deck, std::uint64_t index) {
    load_paused(deck, on_store_edit(std::optional<std::string>{},
                                    [&](PlaylistStore &s) { return s.seek_to(deck, index); }));
}

void Playlists::load_to_deck(std::size_t deck, std::string_view id, std::uint64_t start) {
    load_paused(deck, on_store_edit(std::optional<std::string>{}, [&](PlaylistStore &s) {
                    return s.assign_to_deck(deck, id, start);
                }));
}

void Playlists::unload_from_deck(std::size_t deck) {
    // The 0 is a dummy, since the helper has to return a value. The recheck matters here: with no
    // playlist assigned, the deck has no next entry to justify a pre-decode.
    on_store_edit(0, [&](PlaylistStore &s) {
        s.unload_from_deck(deck);
        return 0;
    });
}

std::optional<records::DeckPlaylistState> Playlists::active_state(std::size_t deck) {
    // deck has to be a valid index, as the result is dereferenced unchecked. Both flags are read
    // before mutex_ is taken and one after the other, so they are not a single atomic snapshot.
    DeckState &state = *decks_->at(deck);
    const bool pre_decoding = state.pre_decode_pending.load(std::memory_order_acquire);
    const bool ready = state.has_pending();
    return on_store(std::optional<records::DeckPlaylistState>{},
                    [&](PlaylistStore &s) { return s.deck_state(deck, pre_decoding, ready); });
}

records::GaplessConfig Playlists::gapless() {
    // The fallback repeats GaplessCell's initial values; change both together, or the settings
    // reported would differ before and after attaching.
    return on_store(records::GaplessConfig{5000, 0, 1},
                    [](PlaylistStore &s) { return s.gapless.get(); });
}

Result<void> Playlists::set_gapless(const records::GaplessConfig &config) {
    // The settings live in the playlist store: without it they would not hold.
    return on_store(Result<void>(fail(std::string(db::kDatabaseNotReady))), [&](PlaylistStore &s) {
        // The settings belong to the attached store, so attaching another one brings that store's
        // own values.
        s.gapless.set(config);
        return Result<void>{};
    });
}

std::optional<std::pair<std::string, std::string>> Playlists::read_standby_source() const {
    const db::StationStore &store = *station_;
    auto id = store.read_setting(db::keys::kStandbySourceId);
    // Three cases end here alike: a failed read, a key that is not stored and an empty text.
    // Callers therefore cannot tell a database error from having no standby source.
    if (!id || !*id || (*id)->empty())
        return std::nullopt;
    auto kind = store.read_setting(db::keys::kStandbySourceKind);
    if (!kind || !*kind || (*kind)->empty())
        return std::nullopt;
    return std::pair{std::move(**id), std::move(**kind)};
}

std::optional<SourceRef> Playlists::standby_source() {
    auto source = read_standby_source();
    if (!source)
        return std::nullopt;
    if (source->second == "smart") {
        // Looked up without mutex_, so a smart source resolves even while no playlist store is
        // attached.
        auto name = smart_playlist_name(source->first);
        if (!name)
            return std::nullopt;
        return SourceRef{std::move(source->first), std::move(source->second), std::move(*name)};
    }
    if (source->second != "playlist")
        return std::nullopt;
    auto found = on_store(std::optional<records::PlaylistDetail>{},
                          [&](PlaylistStore &s) { return s.get(source->first); });
    // A stored id the playlist store does not know gives nothing, and the setting itself is left
    // in place.
    if (!found)
        return std::nullopt;
    return SourceRef{std::move(source->first), std::move(source->second), found->name};
}

Result<bool> Playlists::set_standby_source(std::string_view id, std::string_view kind) {
    if (kind != "playlist" && kind != "smart")
        return false;
    // Without a database no playlist exists to check, and nothing could be written.
    if (!station_->is_open())
        return fail(std::string(db::kDatabaseNotReady));
    // With the database open but no store attached, a playlist id counts as unknown and the answer
    // is false, not an error.
    const bool exists =
        kind == "smart" ? smart_playlist_name(id).has_value()
                        : on_store(false, [&](PlaylistStore &s) { return s.get(id).has_value(); });
    if (!exists)
        return false;
    // The pairs only view id and kind, which must live until the write returns. Both go in one
    // call so that a new id is not left beside an old kind.
    const std::array<std::pair<std::string_view, std::string_view>, 2> pairs{
        {{db::keys::kStandbySourceId, id}, {db::keys::kStandbySourceKind, kind}}};
    if (auto written = station_->write_settings("set_standby_source", pairs); !written)
        return std::unexpected(written.error());
    return true;
}

Result<bool> Playlists::clear_standby_source() {
    const std::array<std::string_view, 2> keys{db::keys::kStandbySourceId,
                                               db::keys::kStandbySourceKind};
    if (auto deleted = station_->delete_settings("clear_standby_source", keys); !deleted)
        return std::unexpected(deleted.error());
    // True means the delete reported no error, not that a source had been set.
    return true;
}

} // namespace zorvi::studio
