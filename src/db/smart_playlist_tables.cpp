/*
 * Stores smart playlists as rows and turns loaded rows into the in-memory map. Writes bind a row's
 * fields to numbered parameters and go through StationDb::write(), whose changed-row count becomes
 * the bool that update and delete return. Reads go through list_rows() with a reader that picks
 * columns by position, so the SELECT list and the reader must change together.
 */
#include "db/smart_playlist_tables.hpp"

#include <algorithm>
#include <array>

namespace zorvi::db {
namespace {

// Column numbers follow the SELECT in smart_playlist_list(). Only script_id and fallback_id may be
// NULL; a NULL or a value of the wrong storage class in another column is an error from the
// getter.
Result<records::SmartPlaylistRow> read_smart_playlist_row(const Statement &s) {
    records::SmartPlaylistRow r;
    ZORVI_TRY(r.id, s.text(0));
    ZORVI_TRY(r.name, s.text(1));
    ZORVI_TRY(r.description, s.text(2));
    ZORVI_TRY(r.rules_json, s.text(3));
    ZORVI_TRY(r.rule_mode, s.text(4));
    ZORVI_TRY(r.script_id, s.opt_text(5));
    ZORVI_TRY(r.behaviour_json, s.text(6));
    ZORVI_TRY(r.fallback_id, s.opt_text(7));
    ZORVI_TRY(r.created_at, s.i64(8));
    ZORVI_TRY(r.updated_at, s.i64(9));
    return r;
}

} // namespace

std::vector<records::SmartPlaylistRow> smart_playlist_list(const StationDb &db) {
    return db.list_rows<records::SmartPlaylistRow>(
        "smart_playlist_list",
        "SELECT id, name, description, rules_json, rule_mode, "
        "script_id, behaviour_json, fallback_id, created_at, updated_at "
        "FROM smart_playlists ORDER BY created_at ASC",
        {}, read_smart_playlist_row);
}

Result<void> smart_playlist_insert(const StationDb &db, const records::SmartPlaylistRow &row) {
    const std::array params{Param::text(row.id),
                            Param::text(row.name),
                            Param::text(row.description),
                            Param::text(row.rules_json),
                            Param::text(row.rule_mode),
                            Param::opt_text(row.script_id),
                            Param::text(row.behaviour_json),
                            Param::opt_text(row.fallback_id),
                            Param::i64(row.created_at),
                            Param::i64(row.updated_at)};
    // REPLACE removes the old row and inserts a new one, so created_at is overwritten here as
    // well, unlike in smart_playlist_update().
    auto written =
        db.write("smart_playlist_insert",
                 "INSERT OR REPLACE INTO smart_playlists (id, name, description, rules_json, "
                 "rule_mode, script_id, behaviour_json, fallback_id, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                 params);
    if (!written)
        return std::unexpected(written.error());
    return {};
}

// The id is bound last, as ?9, because it belongs to the WHERE clause; the order of the array must
// follow the numbers in the SQL.
Result<bool> smart_playlist_update(const StationDb &db, const records::SmartPlaylistRow &row) {
    const std::array params{Param::text(row.name),
                            Param::text(row.description),
                            Param::text(row.rules_json),
                            Param::text(row.rule_mode),
                            Param::opt_text(row.script_id),
                            Param::text(row.behaviour_json),
                            Param::opt_text(row.fallback_id),
                            Param::i64(row.updated_at),
                            Param::text(row.id)};
    auto changed = db.write("smart_playlist_update",
                            "UPDATE smart_playlists SET name=?1, description=?2, rules_json=?3, "
                            "rule_mode=?4, script_id=?5, behaviour_json=?6, fallback_id=?7, "
                            "updated_at=?8 WHERE id=?9",
                            params);
    if (!changed)
        return std::unexpected(changed.error());
    // SQLite counts a matched row even when its new values equal the old ones, so false means that
    // no row has this id.
    return *changed > 0;
}

Result<bool> smart_playlist_delete(const StationDb &db, std::string_view id) {
    const std::array params{Param::text(id)};
    auto changed =
        db.write("smart_playlist_delete", "DELETE FROM smart_playlists WHERE id=?1", params);
    if (!changed)
        return std::unexpected(changed.error());
    return *changed > 0;
}

// Adds to what the map already holds: an entry whose id is not among the rows stays, so a caller
// that wants an exact copy of the table must pass an empty map.
void collect_smart_playlists(const std::vector<records::SmartPlaylistRow> &rows,
                             std::map<std::string, records::SmartPlaylist, std::less<>> &out) {
    for (const auto &row : rows)
        out.insert_or_assign(row.id, records::SmartPlaylist::from_row(row));
}

// The sort is stable, so a row appended at the end lands after rows of the same age: creation
// times 5, 9, 5 become first 5, third 5, then 9.
void sort_smart_playlists_insert_tail(std::vector<records::SmartPlaylistSummary> &rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &a, const auto &b) { return a.created_at < b.created_at; });
}

} // namespace zorvi::db
