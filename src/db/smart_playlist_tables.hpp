#pragma once
// Statements on `smart_playlists` (script-mode ones fetch their script by script_get). Failed
// statements are logged at error level by the station database layer; the answers below are
// all a caller gets.
#include "db/script_tables.hpp"
#include "db/station_db.hpp"
#include "records/smart_playlist_records.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::db {

// By created_at ascending; unreadable rows are left out.
std::vector<records::SmartPlaylistRow> smart_playlist_list(const StationDb &db);
// Replaces a row of the same id.
Result<void> smart_playlist_insert(const StationDb &db, const records::SmartPlaylistRow &row);
// Every column but id and created_at, by id; true when a row changed.
Result<bool> smart_playlist_update(const StationDb &db, const records::SmartPlaylistRow &row);
// True when a row was deleted.
Result<bool> smart_playlist_delete(const StationDb &db, std::string_view id);

// Every row as a smart playlist keyed by id (a later row of the same id replaces an earlier one).
void collect_smart_playlists(const std::vector<records::SmartPlaylistRow> &rows,
                             std::map<std::string, records::SmartPlaylist, std::less<>> &out);
// Oldest first; equal creation times keep their order.
void sort_smart_playlists_insert_tail(std::vector<records::SmartPlaylistSummary> &rows);

} // namespace zorvi::db
