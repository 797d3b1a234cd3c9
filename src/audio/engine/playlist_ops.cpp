/*
 * Runs playlist operations against the store in the engine's playlist slot and resolves the
 * standby source from two station settings. with_store holds the slot's mutex for one store call
 * and gives a fallback when there is no store. The deck operations fetch a path that way and pass
 * it to load_paused once the mutex is free. Standby state lives in the station store, so lookups
 * and listings read it separately and mark their results with it.
 */
#include "audio/engine/playlist_ops.hpp"

#include "platform/log.hpp"

#include <array>
#include <mutex>

namespace zorvi::audio {
namespace {

// Runs fn(store) with the playlist slot held, or gives `fallback` when the slot is empty.
template <class R, class F> R with_store(AudioEngine &engine, R fallback, F &&fn) {
    // Held until fn has returned, so fn must not call with_store again: that would lock the same
    // mutex a second time.
    std::lock_guard lock(engine.playlists->mutex);
    if (!engine.playlists->value || !engine.playlists->value->store)
        return fallback;
    return fn(*engine.playlists->value->store);
}

// Any index other than kDeckA names deck B, matching playlist_deck_index.
std::string_view deck_letter(std::size_t deck) {
    return deck == PlaylistStore::kDeckA ? "A" : "B";
}

// Without a path, because there is no store or it chose no entry, the deck keeps what it has.
void load_paused(AudioEngine &engine, std::size_t deck, std::optional<std::string> path) {
    if (path)
        engine.decks->load_track(deck_letter(deck), std::move(*path), false);
}

// The standby id when its kind is exactly "playlist".
std::optional<std::string> standby_playlist_id(AudioEngine &engine) {
    auto source = read_standby_source(engine);
    if (!source || source->second != "playlist")
        return std::nullopt;
    return std::move(source->first);
}

} // namespace

std::optional<records::PlaylistDetail> get_playlist(AudioEngine &engine, std::string_view id) {
    // Read before with_store, so the settings are not queried while the playlist mutex is held.
    const auto standby = standby_playlist_id(engine);
    auto found = with_store(engine, std::optional<records::PlaylistDetail>{},
                            [&](PlaylistStore &s) { return s.get(id); });
    // The mark is worked out on each read and overwrites what the store returned; with no standby
    // playlist it is false.
    if (found)
        found->is_standby = standby && *standby == found->id;
    return found;
}

std::vector<records::PlaylistSummary> list_playlists(AudioEngine &engine) {
    const auto standby = standby_playlist_id(engine);
    auto rows = with_store(engine, std::vector<records::PlaylistSummary>{},
                           [](PlaylistStore &s) { return s.list_summaries(); });
    // One standby id is compared with every row, so the settings are read once for the whole list.
    for (auto &r : rows)
        r.is_standby = standby && *standby == r.id;
    return rows;
}

Result<records::PlaylistDetail> create_playlist(AudioEngine &engine, std::string name,
                                                std::string description,
                                                records::PlaylistScope scope) {
    // Creation is the one operation here that reports a missing store as an error; the others give
    // false or an empty value, or do nothing.
    return with_store(
        engine, Result<records::PlaylistDetail>(fail(kPlaylistEngineNotReady)),
        [&](PlaylistStore &s) { return s.create(std::move(name), std::move(description), scope); });
}

void delete_playlist(AudioEngine &engine, std::string_view id) {
    // with_store must return a value, so a store call without a result uses a dummy 0 as both
    // fallback and return.
    with_store(engine, 0, [&](PlaylistStore &s) {
        s.remove(id);
        return 0;
    });
}

bool update_playlist_meta(AudioEngine &engine, std::string_view id, std::string name,
                          std::string description) {
    // False comes either from the store or from the fallback, and the caller cannot tell which.
    return with_store(engine, false, [&](PlaylistStore &s) {
        return s.update_meta(id, std::move(name), std::move(description));
    });
}

bool set_playlist_mode(AudioEngine &engine, std::string_view id, records::PlaybackMode mode) {
    return with_store(engine, false, [&](PlaylistStore &s) { return s.set_mode(id, mode); });
}

bool set_playlist_loop_mode(AudioEngine &engine, std::string_view id, records::LoopMode mode) {
    return with_store(engine, false, [&](PlaylistStore &s) { return s.set_loop_mode(id, mode); });
}

bool set_playlist_scope(AudioEngine &engine, std::string_view id, records::PlaylistScope scope) {
    return with_store(engine, false, [&](PlaylistStore &s) { return s.set_scope(id, scope); });
}

bool add_tracks_to_playlist(AudioEngine &engine, std::string_view id,
                            std::vector<records::PlaylistEntry> entries) {
    return with_store(engine, false,
                      [&](PlaylistStore &s) { return s.add_tracks(id, std::move(entries)); });
}

bool set_playlist_tracks(AudioEngine &engine, std::string_view id,
                         std::vector<records::PlaylistEntry> entries) {
    return with_store(engine, false,
                      [&](PlaylistStore &s) { return s.set_tracks(id, std::move(entries)); });
}

bool remove_track_from_playlist(AudioEngine &engine, std::string_view id, std::uint64_t index) {
    return with_store(engine, false, [&](PlaylistStore &s) { return s.remove_track(id, index); });
}

bool reorder_playlist_tracks(AudioEngine &engine, std::string_view id, std::uint64_t from,
                             std::uint64_t to) {
    return with_store(engine, false,
                      [&](PlaylistStore &s) { return s.reorder_tracks(id, from, to); });
}

bool set_playlist_entry_crossfade(AudioEngine &engine, std::string_view id, std::uint64_t index,
                                  std::optional<records::CrossfadeEntryConfig> config) {
    return with_store(engine, false,
                      [&](PlaylistStore &s) { return s.set_entry_crossfade(id, index, config); });
}

void set_playlist_track_cover_art(AudioEngine &engine, std::string_view id, std::string_view path,
                                  std::optional<std::string> cover_art) {
    // The track is named by its path here, not by an index as in set_playlist_entry_crossfade.
    with_store(engine, 0, [&](PlaylistStore &s) {
        s.set_track_cover_art(id, path, std::move(cover_art));
        return 0;
    });
}

void playlist_next(AudioEngine &engine, std::size_t deck) {
    // with_store is evaluated as an argument, so its lock is released before load_paused starts;
    // the deck load never runs under the playlist mutex.
    load_paused(engine, deck,
                with_store(engine, std::optional<std::string>{},
                           [&](PlaylistStore &s) { return s.next_track(deck); }));
}

void playlist_prev(AudioEngine &engine, std::size_t deck) {
    load_paused(engine, deck,
                with_store(engine, std::optional<std::string>{},
                           [&](PlaylistStore &s) { return s.previous_track(deck); }));
}

void playlist_seek_to(AudioEngine &engine, std::size_t deck, std::uint64_t index) {
    // The index goes to the store unchecked; if no path comes back, nothing is loaded.
    load_paused(engine, deck,
                with_store(engine, std::optional<std::string>{},
                           [&](PlaylistStore &s) { return s.seek_to(deck, index); }));
}

void load_playlist_to_deck(AudioEngine &engine, std::size_t deck, std::string_view id,
                           std::uint64_t start) {
    // Assigning the playlist and choosing the first path are one store call under one lock, so no
    // other operation comes between them.
    load_paused(engine, deck,
                with_store(engine, std::optional<std::string>{},
                           [&](PlaylistStore &s) { return s.assign_to_deck(deck, id, start); }));
}

void unload_playlist_from_deck(AudioEngine &engine, std::size_t deck) {
    // Only the store is told; no call goes to the deck itself.
    with_store(engine, 0, [&](PlaylistStore &s) {
        s.unload_from_deck(deck);
        return 0;
    });
}

std::optional<records::DeckPlaylistState> get_active_playlist_state(AudioEngine &engine,
                                                                    std::size_t deck) {
    // The result of at() is dereferenced at once, so `deck` must be a valid deck index.
    DeckState &state = *engine.decks->at(deck);
    // The two deck flags are read one after the other and before the playlist mutex is taken, so
    // the state is a momentary picture, not an atomic one.
    const bool pre_decoding = state.pre_decode_pending.load(std::memory_order_acquire);
    const bool ready = state.has_pending();
    return with_store(engine, std::optional<records::DeckPlaylistState>{},
                      [&](PlaylistStore &s) { return s.deck_state(deck, pre_decoding, ready); });
}

std::optional<std::pair<std::string, std::string>> read_standby_source(AudioEngine &engine) {
    const db::StationStore &store = *engine.station_store;
    auto id = store.read_setting(kStandbyIdKey);
    // A failed read, an absent key and an empty text all count as no standby source; the same
    // holds for the kind.
    if (!id || !*id || (*id)->empty())
        return std::nullopt;
    auto kind = store.read_setting(kStandbyKindKey);
    if (!kind || !*kind || (*kind)->empty())
        return std::nullopt;
    return std::pair{std::move(**id), std::move(**kind)};
}

std::optional<SourceRef> get_standby_source(AudioEngine &engine) {
    auto source = read_standby_source(engine);
    // Smart playlists are not kept yet, so only a playlist source resolves.
    if (!source || source->second != "playlist")
        return std::nullopt;
    // The name is not kept in the settings but looked up now, so it is the current one, and an id
    // that no longer matches a playlist gives no source.
    auto found = with_store(engine, std::optional<records::PlaylistDetail>{},
                            [&](PlaylistStore &s) { return s.get(source->first); });
    if (!found)
        return std::nullopt;
    return SourceRef{std::move(source->first), std::move(source->second), found->name};
}

bool set_standby_source(AudioEngine &engine, std::string_view id, std::string_view kind) {
    // Of the two known kinds only "playlist" gets past both checks, so nothing is written for any
    // other.
    if (kind != "playlist" && kind != "smart")
        return false;
    if (kind == "smart")
        return false; // no smart-playlist store to look the id up in
    // The playlist mutex is free again before the settings are written. A playlist removed in
    // between leaves an id that get_standby_source resolves to nothing.
    const bool exists =
        with_store(engine, false, [&](PlaylistStore &s) { return s.get(id).has_value(); });
    if (!exists)
        return false;
    const std::array<std::pair<std::string_view, std::string_view>, 2> pairs{
        {{kStandbyIdKey, id}, {kStandbyKindKey, kind}}};
    return engine.station_store->write_settings("set_standby_source", pairs).has_value();
}

bool clear_standby_source(AudioEngine &engine) {
    // Both keys go in one call, since a lone key would read as no source anyway.
    const std::array<std::string_view, 2> keys{kStandbyIdKey, kStandbyKindKey};
    return engine.station_store->delete_settings("clear_standby_source", keys).has_value();
}

} // namespace zorvi::audio
