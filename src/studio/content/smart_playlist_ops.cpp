/*
 * Carries out the engine's smart-playlist operations by borrowing the store through with_store,
 * which passes null while none is attached. Reads then answer with nothing and changes with an
 * error. An evaluation nests the library handle inside the store's slot and sends the playlist, or
 * its fallback, to the rules build or to a stored script. The filtered evaluation runs the plain
 * one first, then looks the playlist up again for its repeat windows.
 */
#include "studio/content/smart_playlist_ops.hpp"

#include "db/smart_playlist_tables.hpp"
#include "db/station_store.hpp"
#include "platform/clock.hpp"
#include "studio/audio_engine.hpp"
#include "studio/content/harmonic_keys.hpp"
#include "studio/content/library.hpp"
#include "studio/content/playlist_store.hpp"
#include "studio/content/repeat_windows.hpp"
#include "studio/content/smart_playlist_store.hpp"

#include <fmt/format.h>

#include <utility>

namespace zorvi::studio {

namespace {

// A plain cast would wrap a negative clock reading: -1 would become 18446744073709551615.
std::uint64_t clamp_time(std::int64_t t) {
    return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

// The standby id when its kind is exactly "smart"; read before any store lock.
std::optional<std::string> standby_smart_id(AudioEngine &engine) {
    auto source = engine.playlists->read_standby_source();
    if (!source || source->second != "smart")
        return std::nullopt;
    return std::move(source->first);
}

// now_ms matters to rules only; a script is run without it.
Result<Entries> collect(AudioEngine &engine, const library::LibraryDb &library,
                        const records::SmartPlaylist &playlist, std::uint64_t now_ms) {
    if (playlist.rule_mode == records::RuleMode::Rules)
        return build_smart_playlist_sql(playlist, library, now_ms);
    if (!playlist.script_id)
        return fail("Script mode selected but no script_id set");
    // Stays empty both when no database is open and when the id has no row, so both end in the
    // same "not found" error.
    std::optional<records::AutomationScript> script;
    if (auto db = engine.station_store->database())
        script = db::script_get(*db, *playlist.script_id);
    if (!script)
        return fail(fmt::format("Script '{}' not found", *playlist.script_id));
    return run_smart_playlist_script(engine, library, script->source);
}

} // namespace

std::optional<records::SmartPlaylist> get_smart_playlist(AudioEngine &engine, std::string_view id) {
    const auto standby = standby_smart_id(engine);
    auto found = engine.smart_playlists->with_store(
        [&](SmartPlaylistStore *s) { return s ? s->get(id) : std::nullopt; });
    // The flag is set on the returned copy, after the slot lock is released.
    if (found)
        found->is_standby = standby && *standby == found->id;
    return found;
}

std::vector<records::SmartPlaylistSummary> list_smart_playlists(AudioEngine &engine) {
    const auto standby = standby_smart_id(engine);
    auto rows = engine.smart_playlists->with_store([](SmartPlaylistStore *s) {
        return s ? s->list_summaries() : std::vector<records::SmartPlaylistSummary>{};
    });
    for (auto &r : rows)
        r.is_standby = standby && *standby == r.id;
    return rows;
}

Result<records::SmartPlaylist> create_smart_playlist(AudioEngine &engine, std::string name,
                                                     std::string description) {
    // Capturing by reference works because with_store runs the function before it returns.
    return engine.smart_playlists->with_store(
        [&](SmartPlaylistStore *s) -> Result<records::SmartPlaylist> {
            if (!s)
                return fail(kSmartPlaylistEngineNotReady);
            return s->create(std::move(name), std::move(description));
        });
}

// An error means not ready or a failed write; a successful false means the id is unknown.
Result<bool> update_smart_playlist(AudioEngine &engine, std::string_view id,
                                   records::SmartPlaylistUpdate update) {
    return engine.smart_playlists->with_store([&](SmartPlaylistStore *s) -> Result<bool> {
        if (!s)
            return fail(kSmartPlaylistEngineNotReady);
        return s->update(id, std::move(update));
    });
}

// Other playlists may go on naming the removed id as their fallback; they then resolve to an empty
// list when their own collection is empty.
Result<void> delete_smart_playlist(AudioEngine &engine, std::string_view id) {
    return engine.smart_playlists->with_store([&](SmartPlaylistStore *s) -> Result<void> {
        if (!s)
            return fail(kSmartPlaylistEngineNotReady);
        return s->remove(id);
    });
}

Result<Entries> evaluate_smart_playlist(AudioEngine &engine, std::string_view id) {
    // Read once, so the playlist and its fallback are measured against the same cutoffs.
    const std::uint64_t now_ms = clamp_time(platform::unix_millis());
    return engine.smart_playlists->with_store([&](SmartPlaylistStore *store) -> Result<Entries> {
        if (!store)
            return fail(kSmartPlaylistEngineNotReady);
        return engine.library->with_db([&](library::LibraryDb &library) -> Result<Entries> {
            // The store hands out copies, so its map lock is free while the query or script runs;
            // the slot and library locks stay held.
            return resolve_smart_playlist(*store, id, [&](const records::SmartPlaylist &p) {
                return collect(engine, library, p, now_ms);
            });
        });
    });
}

Result<Entries> evaluate_smart_playlist_filtered(AudioEngine &engine, std::string_view id) {
    auto entries = evaluate_smart_playlist(engine, id);
    if (!entries)
        return entries;
    // A second, separate turn on the slot lock, which must not be taken again while held. If the
    // playlist has gone in between, default behaviour applies.
    const auto behaviour = engine.smart_playlists->with_store([&](SmartPlaylistStore *s) {
        std::optional<records::SmartPlaylist> p = s ? s->get(id) : std::nullopt;
        return p ? p->behaviour : records::PlaybackBehaviour{};
    });
    // Seconds here, whereas the evaluation works in milliseconds.
    const std::uint64_t now = clamp_time(platform::unix_seconds());
    // Widened before the multiplication; 90 minutes give 5400 seconds.
    const std::uint64_t window_secs =
        static_cast<std::uint64_t>(history_window_mins(behaviour)) * 60;
    std::vector<RecentPlay> plays;
    if (window_secs > 0) {
        // Avoids unsigned wrap-around: with a window of 5400, now 10000 gives 4600 and now 1000
        // gives 0. With no window the log is not read at all.
        const std::uint64_t since = window_secs >= now ? 0 : now - window_secs;
        plays = collect_recent_plays(engine.station_store->playout_plays_since(since));
    }
    return filter_by_repeat_windows(std::move(*entries), behaviour, plays, now);
}

Result<Entries> run_smart_playlist_script(AudioEngine &engine, const library::LibraryDb &library,
                                          const std::string &source) {
    // Must not go through with_store: the evaluation calling this already holds the slot lock.
    if (auto run = engine.smart_playlists->script_runner())
        return run(engine, library, source);
    return fail(kScriptFailed);
}

// The pool is this call's own, so picking from it leaves the caller's list alone.
std::optional<records::PlaylistEntry>
next_harmonic_track(std::string_view current_key, std::vector<records::PlaylistEntry> pool) {
    return pick_harmonic_next(current_key, pool);
}

} // namespace zorvi::studio
