#pragma once
// Statements on `playlists` and `playlist_tracks`, and the start-up collection of playlists
// with their tracks. Failures are logged by the station database layer and dropped here.
#include "db/station_db.hpp"
#include "records/playlist_records.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::db {

// 0 on any failure.
std::int64_t playlist_count(const StationDb &db);
// By created_at ascending.
std::vector<records::PlaylistRow> playlist_list(const StationDb &db);
// Upsert on id: an existing row is updated in place, so its tracks stay.
Result<void> playlist_insert(const StationDb &db, const records::PlaylistRow &row);
// The tracks go by cascade.
Result<void> playlist_delete(const StationDb &db, std::string_view id);
// By sort_order ascending.
std::vector<records::PlaylistTrackRow> playlist_tracks_list(const StationDb &db,
                                                            std::string_view playlist_id);
// One transaction: on the first failed statement everything rolls back and the previous rows
// stay. Each row is stored under `playlist_id` with its own sort_order.
Result<void> playlist_tracks_replace(const StationDb &db, std::string_view playlist_id,
                                     const std::vector<records::PlaylistTrackRow> &rows);
// The row and its tracks in one transaction: on any failure neither changes.
Result<void> playlist_save_with_tracks(const StationDb &db, const records::PlaylistRow &row,
                                       const std::vector<records::PlaylistTrackRow> &tracks);
Result<void> playlist_track_set_cover_art(const StationDb &db, std::string_view playlist_id,
                                          std::string_view path,
                                          const std::optional<std::string> &cover_art);

// Every row with its tracks, keyed by id (a later row of the same id replaces an earlier one).
void collect_playlists_with_tracks(const std::vector<records::PlaylistRow> &rows,
                                   const StationDb &db,
                                   std::map<std::string, records::PlaylistDetail> &out);
// Oldest first; equal creation times keep their order.
void sort_playlist_rows_insert_tail(std::vector<records::PlaylistSummary> &rows);

} // namespace zorvi::db
