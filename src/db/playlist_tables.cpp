/*
 * Stores playlists and their tracks, and reads them back as records. Two readers map result rows
 * to records by column position, while playlist_params and replace_tracks_in do the way back. The
 * track list of a playlist is not edited row by row but deleted and inserted anew, and both public
 * functions that do so wrap it in a transaction. At start-up, collect_playlists_with_tracks joins
 * the two tables in memory by running one track query for each playlist row.
 */
#include "db/playlist_tables.hpp"

#include <algorithm>
#include <array>

namespace zorvi::db {
namespace {

// Expects the column order that playlist_list selects: six texts, then the two integer times.
Result<records::PlaylistRow> read_playlist_row(const Statement &s) {
    records::PlaylistRow r;
    auto id = s.text(0);
    auto name = s.text(1);
    auto description = s.text(2);
    auto scope = s.text(3);
    auto mode = s.text(4);
    auto loop = s.text(5);
    auto created = s.i64(6);
    auto updated = s.i64(7);
    // All eight columns have been read by now; the checks run from left to right, so with several
    // bad columns the leftmost one is reported.
    if (!id)
        return std::unexpected(id.error());
    if (!name)
        return std::unexpected(name.error());
    if (!description)
        return std::unexpected(description.error());
    if (!scope)
        return std::unexpected(scope.error());
    if (!mode)
        return std::unexpected(mode.error());
    if (!loop)
        return std::unexpected(loop.error());
    if (!created)
        return std::unexpected(created.error());
    if (!updated)
        return std::unexpected(updated.error());
    // Values are placed by position, so they have to follow the member order of PlaylistRow. The
    // first six are all strings, and swapping two of them would still compile.
    return records::PlaylistRow{std::move(*id),    std::move(*name), std::move(*description),
                                std::move(*scope), std::move(*mode), std::move(*loop),
                                *created,          *updated};
}

// Each ZORVI_TRY stores the column or leaves with its error. The opt_ readers serve the columns
// that may have no value, such as artist or bpm; the others make the row unreadable if they fail.
Result<records::PlaylistTrackRow> read_track_row(const Statement &s) {
    records::PlaylistTrackRow r;
    ZORVI_TRY(r.rowid, s.i64(0));
    ZORVI_TRY(r.playlist_id, s.text(1));
    ZORVI_TRY(r.path, s.text(2));
    ZORVI_TRY(r.title, s.text(3));
    ZORVI_TRY(r.artist, s.opt_text(4));
    ZORVI_TRY(r.album, s.opt_text(5));
    ZORVI_TRY(r.duration_secs, s.f64(6));
    ZORVI_TRY(r.bpm, s.opt_f32(7));
    ZORVI_TRY(r.cue_in_secs, s.opt_f32(8));
    ZORVI_TRY(r.cue_out_secs, s.opt_f32(9));
    ZORVI_TRY(r.crossfade_json, s.opt_text(10));
    ZORVI_TRY(r.sort_order, s.i64(11));
    ZORVI_TRY(r.cover_art, s.opt_text(12));
    return r;
}

// The conflict clause updates the old row instead of deleting it, so no cascade is set off and the
// tracks survive. An INSERT OR REPLACE here would remove them. created_at is overwritten as well,
// so a caller saving an existing playlist has to pass its original creation time, or its place in
// playlist_list changes.
constexpr std::string_view kPlaylistUpsert =
    "INSERT INTO playlists (id, name, description, scope, mode, loop_mode, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT(id) DO UPDATE SET name=excluded.name, "
    "description=excluded.description, scope=excluded.scope, "
    "mode=excluded.mode, loop_mode=excluded.loop_mode, "
    "created_at=excluded.created_at, updated_at=excluded.updated_at";

// Same order as ?1 to ?8 in kPlaylistUpsert. The texts are borrowed from `row`, which has to stay
// alive until the statement has run.
std::array<Param, 8> playlist_params(const records::PlaylistRow &row) {
    return {Param::text(row.id),        Param::text(row.name),     Param::text(row.description),
            Param::text(row.scope),     Param::text(row.mode),     Param::text(row.loop_mode),
            Param::i64(row.created_at), Param::i64(row.updated_at)};
}

// Clears the playlist's tracks, then inserts `rows`; an empty vector therefore just empties the
// playlist. It opens no transaction of its own. Called outside one, a failing insert would leave
// the old tracks gone and only part of the new ones stored.
Result<void> replace_tracks_in(Connection &conn, std::string_view playlist_id,
                               const std::vector<records::PlaylistTrackRow> &rows) {
    const std::array del{Param::text(playlist_id)};
    if (auto d = conn.execute("DELETE FROM playlist_tracks WHERE playlist_id=?1", del); !d)
        return std::unexpected(d.error());
    // Prepared once and run again for each track, which spares parsing the same SQL for every row.
    auto insert =
        conn.prepare("INSERT INTO playlist_tracks (playlist_id, path, title, artist, album, "
                     "duration_secs, bpm, cue_in_secs, cue_out_secs, crossfade_json, "
                     "sort_order, cover_art) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    if (!insert)
        return std::unexpected(insert.error());
    for (const auto &r : rows) {
        // The playlist_id and rowid inside `r` are ignored: the id comes from the argument, and
        // SQLite assigns the rowid. Tracks read from one playlist can thus be stored under
        // another, and rowids read before a replace should not be relied on after it.
        const std::array p{Param::text(playlist_id),       Param::text(r.path),
                           Param::text(r.title),           Param::opt_text(r.artist),
                           Param::opt_text(r.album),       Param::f64(r.duration_secs),
                           Param::opt_f32(r.bpm),          Param::opt_f32(r.cue_in_secs),
                           Param::opt_f32(r.cue_out_secs), Param::opt_text(r.crossfade_json),
                           Param::i64(r.sort_order),       Param::opt_text(r.cover_art)};
        auto ins = insert->run(p);
        if (!ins)
            return std::unexpected(ins.error());
    }
    return {};
}

} // namespace

std::int64_t playlist_count(const StationDb &db) {
    auto n = db.fetch_row<std::int64_t>("playlist_count", "SELECT COUNT(*) FROM playlists", {},
                                        [](const Statement &s) { return s.i64(0); });
    // An error and a missing row both give 0, so 0 does not prove that the table is empty.
    return n && *n ? **n : 0;
}

std::vector<records::PlaylistRow> playlist_list(const StationDb &db) {
    return db.list_rows<records::PlaylistRow>(
        "playlist_list",
        "SELECT id, name, description, scope, mode, loop_mode, created_at, updated_at "
        "FROM playlists ORDER BY created_at ASC",
        {}, read_playlist_row);
}

Result<void> playlist_insert(const StationDb &db, const records::PlaylistRow &row) {
    const auto params = playlist_params(row);
    auto written = db.write("playlist_insert", kPlaylistUpsert, params);
    if (!written)
        return std::unexpected(written.error());
    return {};
}

Result<void> playlist_delete(const StationDb &db, std::string_view id) {
    const std::array params{Param::text(id)};
    auto deleted = db.write("playlist_delete", "DELETE FROM playlists WHERE id=?1", params);
    // Only a failed statement is an error. The number of deleted rows is not looked at, so an
    // unknown id counts as success.
    if (!deleted)
        return std::unexpected(deleted.error());
    return {};
}

// The select list has to keep the order that read_track_row expects, with rowid in column 0. An
// unknown playlist gives an empty vector, and so does a failed query.
std::vector<records::PlaylistTrackRow> playlist_tracks_list(const StationDb &db,
                                                            std::string_view playlist_id) {
    const std::array params{Param::text(playlist_id)};
    return db.list_rows<records::PlaylistTrackRow>(
        "playlist_tracks_list",
        "SELECT rowid, playlist_id, path, title, artist, album, duration_secs, bpm, "
        "cue_in_secs, cue_out_secs, crossfade_json, sort_order, cover_art "
        "FROM playlist_tracks WHERE playlist_id=?1 ORDER BY sort_order ASC",
        params, read_track_row);
}

Result<void> playlist_tracks_replace(const StationDb &db, std::string_view playlist_id,
                                     const std::vector<records::PlaylistTrackRow> &rows) {
    return db.transaction("playlist_tracks_replace", [&](Connection &conn) {
        // The result is handed straight to the transaction, which uses it to decide between
        // keeping and undoing the delete and the inserts.
        return replace_tracks_in(conn, playlist_id, rows);
    });
}

Result<void> playlist_save_with_tracks(const StationDb &db, const records::PlaylistRow &row,
                                       const std::vector<records::PlaylistTrackRow> &tracks) {
    return db.transaction("playlist_tracks_replace", [&](Connection &conn) -> Result<void> {
        // The playlist row goes in first, because the tracks refer to it: for a new playlist there
        // would otherwise be no parent row when they are inserted.
        const auto params = playlist_params(row);
        if (auto r = conn.execute(kPlaylistUpsert, params); !r)
            return std::unexpected(r.error());
        // The tracks are stored under row.id, whatever playlist_id they carry.
        return replace_tracks_in(conn, row.id, tracks);
    });
}

// Rows are matched by path, not by rowid, so a track that occurs twice in the playlist gets the
// new cover in both places. A path that matches nothing is still a success.
Result<void> playlist_track_set_cover_art(const StationDb &db, std::string_view playlist_id,
                                          std::string_view path,
                                          const std::optional<std::string> &cover_art) {
    const std::array params{Param::opt_text(cover_art), Param::text(playlist_id),
                            Param::text(path)};
    auto written = db.write(
        "playlist_track_set_cover_art",
        "UPDATE playlist_tracks SET cover_art=?1 WHERE playlist_id=?2 AND path=?3", params);
    if (!written)
        return std::unexpected(written.error());
    return {};
}

// Adds to `out` without clearing it, so entries for other ids stay. If a playlist's track query
// fails, the playlist is still stored, with an empty entry list. The map is ordered by id, so the
// order of `rows` is lost.
void collect_playlists_with_tracks(const std::vector<records::PlaylistRow> &rows,
                                   const StationDb &db,
                                   std::map<std::string, records::PlaylistDetail> &out) {
    for (const auto &row : rows) {
        std::vector<records::PlaylistEntry> entries;
        for (const auto &t : playlist_tracks_list(db, row.id))
            entries.push_back(records::PlaylistEntry::from_track_row(t));
        out.insert_or_assign(row.id, records::PlaylistDetail::from_db_row(row, std::move(entries)));
    }
}

// Sorts in place by created_at. Creation times 30, 10, 10 become 10, 10, 30, with the two equal
// ones in the order they came in.
void sort_playlist_rows_insert_tail(std::vector<records::PlaylistSummary> &rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &a, const auto &b) { return a.created_at < b.created_at; });
}

} // namespace zorvi::db
