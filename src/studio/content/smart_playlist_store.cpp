/*
 * Keeps the playlists in a map and writes each change through to the station database. A change
 * takes the map lock, checks that a database is attached, writes the row and only then touches the
 * map, so a failed write leaves the map as it was. Reads return copies, so nothing refers into the
 * map once its lock is released. load_from_db fills a separate store, whose contents attach moves
 * into the one in use.
 */
#include "studio/content/smart_playlist_store.hpp"

#include "db/smart_playlist_tables.hpp"
#include "platform/clock.hpp"
#include "platform/ids.hpp"

#include <utility>

namespace zorvi::studio {
namespace {

std::uint64_t smart_playlist_store_now_ms() {
    const auto ms = platform::unix_millis();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

} // namespace

std::unique_ptr<SmartPlaylistStore> SmartPlaylistStore::load_from_db(db::StationDb db) {
    auto store = std::make_unique<SmartPlaylistStore>(db);
    // No lock is needed here, as no other thread can reach the new store yet.
    db::collect_smart_playlists(db::smart_playlist_list(db), store->playlists_);
    return store;
}

// Both locks are held so that neither with_store nor a map reader sees a new database beside old
// playlists. Passing null detaches: with_store hands out null again and the map is emptied. The
// script runner is left as it is.
void SmartPlaylistStore::attach(std::unique_ptr<SmartPlaylistStore> loaded) {
    std::lock_guard lock(mutex_);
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

std::optional<records::SmartPlaylist> SmartPlaylistStore::get(std::string_view id) const {
    std::lock_guard lock(map_mutex_);
    // The map's transparent comparison lets a string_view be looked up without building a string.
    auto it = playlists_.find(id);
    if (it == playlists_.end())
        return std::nullopt;
    return it->second;
}

std::vector<records::SmartPlaylistSummary> SmartPlaylistStore::list_summaries() const {
    std::vector<records::SmartPlaylistSummary> rows;
    {
        std::lock_guard lock(map_mutex_);
        rows.reserve(playlists_.size());
        for (const auto &[id, p] : playlists_)
            rows.push_back(records::SmartPlaylistSummary::from_smart_playlist(p));
    }
    // The map yields id order, hence the sort; it works on the local rows after the lock is
    // released.
    db::sort_smart_playlists_insert_tail(rows);
    return rows;
}

Result<records::SmartPlaylist> SmartPlaylistStore::create(std::string name,
                                                          std::string description) {
    auto id = platform::new_uuid_v4();
    if (!id)
        return std::unexpected(id.error());
    records::SmartPlaylist p;
    p.id = std::move(*id);
    p.name = std::move(name);
    p.description = std::move(description);
    p.rule_groups.push_back(records::RuleGroup{});
    // Both stamps share one clock reading, so they are equal until the first update.
    p.created_at = p.updated_at = smart_playlist_store_now_ms();
    // Written first, under the map lock, so a failed write keeps nothing and two edits never
    // store in one order and keep in the other.
    std::lock_guard lock(map_mutex_);
    if (!db_)
        return fail(kSmartPlaylistEngineNotReady);
    if (auto stored = db::smart_playlist_insert(*db_, p.to_row()); !stored)
        return std::unexpected(stored.error());
    playlists_.insert_or_assign(p.id, p);
    return p;
}

Result<bool> SmartPlaylistStore::update(std::string_view id, records::SmartPlaylistUpdate update) {
    std::lock_guard lock(map_mutex_);
    if (!db_)
        return fail(kSmartPlaylistEngineNotReady);
    auto it = playlists_.find(id);
    if (it == playlists_.end())
        return false;
    // Edits go to a copy, so a failed write leaves the cached playlist intact. The id and
    // created_at carry over.
    records::SmartPlaylist p = it->second;
    p.name = std::move(update.name);
    p.description = std::move(update.description);
    p.rule_mode = update.rule_mode;
    p.rule_groups = std::move(update.rule_groups);
    p.script_id = std::move(update.script_id);
    p.behaviour = update.behaviour;
    p.fallback_id = std::move(update.fallback_id);
    p.updated_at = smart_playlist_store_now_ms();
    if (auto stored = db::smart_playlist_update(*db_, p.to_row()); !stored)
        return std::unexpected(stored.error());
    // The iterator is still valid because the map lock has been held since the lookup.
    it->second = std::move(p);
    return true;
}

Result<void> SmartPlaylistStore::remove(std::string_view id) {
    std::lock_guard lock(map_mutex_);
    if (!db_)
        return fail(kSmartPlaylistEngineNotReady);
    // The row goes first: if that fails, the playlist stays listed.
    if (auto deleted = db::smart_playlist_delete(*db_, id); !deleted)
        return std::unexpected(deleted.error());
    if (auto it = playlists_.find(id); it != playlists_.end())
        playlists_.erase(it);
    return {};
}

} // namespace zorvi::studio
