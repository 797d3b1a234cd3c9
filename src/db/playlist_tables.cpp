#include "db/playlist_tables.hpp"

#include <algorithm>
#include <array>

namespace zorvi::db {
namespace {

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
    return records::PlaylistRow{std::move(*id),    std::move(*name), std::move(*description),
                                std::move(*scope), std::move(*mode), std::move(*loop),
                                *created,          *updated};
}

Result<records::PlaylistTrackRow> read_track_row(const Statement &s) {
    records::PlaylistTrackRow r;
    auto rowid = s.i64(0);
    if (!rowid)
        return std::unexpected(rowid.error());
    r.rowid = *rowid;
    auto pid = s.text(1);
    if (!pid)
        return std::unexpected(pid.error());
    r.playlist_id = std::move(*pid);
    auto path = s.text(2);
    if (!path)
        return std::unexpected(path.error());
    r.path = std::move(*path);
    auto title = s.text(3);
    if (!title)
        return std::unexpected(title.error());
    r.title = std::move(*title);
    auto artist = s.opt_text(4);
    if (!artist)
        return std::unexpected(artist.error());
    r.artist = std::move(*artist);
    auto album = s.opt_text(5);
    if (!album)
        return std::unexpected(album.error());
    r.album = std::move(*album);
    auto duration = s.f64(6);
    if (!duration)
        return std::unexpected(duration.error());
    r.duration_secs = *duration;
    auto bpm = s.opt_f32(7);
    if (!bpm)
        return std::unexpected(bpm.error());
    r.bpm = *bpm;
    auto cue_in = s.opt_f32(8);
    if (!cue_in)
        return std::unexpected(cue_in.error());
    r.cue_in_secs = *cue_in;
    auto cue_out = s.opt_f32(9);
    if (!cue_out)
        return std::unexpected(cue_out.error());
    r.cue_out_secs = *cue_out;
    auto xf = s.opt_text(10);
    if (!xf)
        return std::unexpected(xf.error());
    r.crossfade_json = std::move(*xf);
    auto sort = s.i64(11);
    if (!sort)
        return std::unexpected(sort.error());
    r.sort_order = *sort;
    auto cover = s.opt_text(12);
    if (!cover)
        return std::unexpected(cover.error());
    r.cover_art = std::move(*cover);
    return r;
}

constexpr std::string_view kPlaylistUpsert =
    "INSERT INTO playlists (id, name, description, scope, mode, loop_mode, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT(id) DO UPDATE SET name=excluded.name, "
    "description=excluded.description, scope=excluded.scope, "
    "mode=excluded.mode, loop_mode=excluded.loop_mode, "
    "created_at=excluded.created_at, updated_at=excluded.updated_at";

std::array<Param, 8> playlist_params(const records::PlaylistRow &row) {
    return {Param::text(row.id),        Param::text(row.name),     Param::text(row.description),
            Param::text(row.scope),     Param::text(row.mode),     Param::text(row.loop_mode),
            Param::i64(row.created_at), Param::i64(row.updated_at)};
}

Result<void> replace_tracks_in(Connection &conn, std::string_view playlist_id,
                               const std::vector<records::PlaylistTrackRow> &rows) {
    const std::array del{Param::text(playlist_id)};
    if (auto d = conn.execute("DELETE FROM playlist_tracks WHERE playlist_id=?1", del); !d)
        return std::unexpected(d.error());
    auto insert =
        conn.prepare("INSERT INTO playlist_tracks (playlist_id, path, title, artist, album, "
                     "duration_secs, bpm, cue_in_secs, cue_out_secs, crossfade_json, "
                     "sort_order, cover_art) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    if (!insert)
        return std::unexpected(insert.error());
    for (const auto &r : rows) {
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
    if (!deleted)
        return std::unexpected(deleted.error());
    return {};
}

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
        return replace_tracks_in(conn, playlist_id, rows);
    });
}

Result<void> playlist_save_with_tracks(const StationDb &db, const records::PlaylistRow &row,
                                       const std::vector<records::PlaylistTrackRow> &tracks) {
    return db.transaction("playlist_tracks_replace", [&](Connection &conn) -> Result<void> {
        const auto params = playlist_params(row);
        if (auto r = conn.execute(kPlaylistUpsert, params); !r)
            return std::unexpected(r.error());
        return replace_tracks_in(conn, row.id, tracks);
    });
}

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

void sort_playlist_rows_insert_tail(std::vector<records::PlaylistSummary> &rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &a, const auto &b) { return a.created_at < b.created_at; });
}

} // namespace zorvi::db
