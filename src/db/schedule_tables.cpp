/*
 * Runs the SQL for schedule blocks and programmes, turning rows into records and records into
 * bound parameters. The column lists, the row readers and the parameter arrays agree by position
 * alone, so a column added or moved in one has to change in all of them, and in the SQL texts
 * beside them. Reads hand a row reader to the database layer and have no way to report an error to
 * their caller, while writes return it. The tables meet in the programme delete, which clears the
 * blocks' link in the same transaction.
 */
#include "db/schedule_tables.hpp"

#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <utility>

namespace zorvi::db {
namespace {

// Column n here is index n in read_block_row, from id at 0 to program_id at 20. The trailing space
// lets schedule_list append its FROM directly.
constexpr std::string_view kBlockColumns =
    "SELECT id, date, label, block_type, start_minute, duration_minutes, color, locked, path, "
    "file_id, playlist_id, artist, timezone, tz_offset_minutes, last_executed_at, interrupt, "
    "play_mode, recurring_json, trigger_json, condition_json, program_id ";

// Twelve columns, read by index 0 to 11 in read_program; both programme queries append their FROM
// to it.
constexpr std::string_view kProgramColumns =
    "SELECT id, title, slug, description, host_name, artwork_url, category, color, "
    "default_duration_mins, auto_record, created_at, updated_at ";

// Keeps NULL apart from an unreadable value: NULL succeeds with an empty optional, a failed read
// is an error. So a NULL tz_offset_minutes does not turn into an offset of 0.
Result<std::optional<std::int64_t>> opt_i64(const Statement &s, int col) {
    if (s.is_null(col))
        return std::optional<std::int64_t>{};
    auto v = s.i64(col);
    if (!v)
        return std::unexpected(v.error());
    return std::optional<std::int64_t>(*v);
}

// Assigns a column's value or passes its error on; used as `if (!take(...)) return ...`.
template <class T, class V> bool take(T &out, V &&value, Error &error) {
    // On failure the target keeps its old value and only the error is set.
    if (!value) {
        error = value.error();
        return false;
    }
    // This moves out of the caller's result even if it is a named variable, so pass temporaries or
    // results that are not needed again.
    out = std::move(*value);
    return true;
}

// One unreadable column fails the whole row, except program_id at the end, which is left unset
// instead.
Result<records::ScheduleBlockRow> read_block_row(const Statement &s) {
    records::ScheduleBlockRow r;
    Error e;
    // The && chain stops at the first column that fails, so the error returned is that column's
    // and later columns are not read.
    if (!(take(r.id, s.text(0), e) && take(r.date, s.text(1), e) && take(r.label, s.text(2), e) &&
          take(r.block_type, s.text(3), e) && take(r.start_minute, s.i64(4), e) &&
          take(r.duration_minutes, s.i64(5), e) && take(r.color, s.opt_text(6), e) &&
          take(r.locked, s.flag(7), e) && take(r.path, s.opt_text(8), e) &&
          take(r.file_id, opt_i64(s, 9), e) && take(r.playlist_id, s.opt_text(10), e) &&
          take(r.artist, s.opt_text(11), e) && take(r.timezone, s.opt_text(12), e) &&
          take(r.tz_offset_minutes, opt_i64(s, 13), e) &&
          take(r.last_executed_at, s.opt_text(14), e) && take(r.interrupt, s.flag(15), e) &&
          take(r.play_mode, s.opt_text(16), e) && take(r.recurring_json, s.opt_text(17), e) &&
          take(r.trigger_json, s.opt_text(18), e) && take(r.condition_json, s.opt_text(19), e)))
        return std::unexpected(e);
    // Lenient: anything but text (a BLOB, NULL) is no programme, and the row stays.
    if (auto program = s.text(20))
        r.program_id = std::move(*program);
    return r;
}

// The columns are read in two chains because auto_record, between them, must not be able to fail
// the row.
Result<records::DbStationProgram> read_program(const Statement &s) {
    records::DbStationProgram p;
    Error e;
    if (!(take(p.id, s.text(0), e) && take(p.title, s.text(1), e) && take(p.slug, s.text(2), e) &&
          take(p.description, s.text(3), e) && take(p.host_name, s.text(4), e) &&
          take(p.artwork_url, s.opt_text(5), e) && take(p.category, s.text(6), e) &&
          take(p.color, s.text(7), e) && take(p.default_duration_mins, s.i64(8), e)))
        return std::unexpected(e);
    // Anything that is not an integer reads as false, and the row stays.
    auto record = s.i64(9);
    // Any non-zero integer counts as true, so a stored 2 reads as true, though program_insert
    // writes just 1 or 0.
    p.auto_record = record && *record != 0;
    if (!(take(p.created_at, s.text(10), e) && take(p.updated_at, s.text(11), e)))
        return std::unexpected(e);
    return p;
}

// The 21 columns in position order.
std::array<Param, 21> block_params(const records::ScheduleBlockRow &r) {
    // The reverse of opt_i64: an empty optional becomes NULL, while a present 0 is stored as 0.
    auto opt_i64_param = [](const std::optional<std::int64_t> &v) {
        return v ? Param::i64(*v) : Param::null();
    };
    // Index n binds to ?n+1 in schedule_insert, so id is ?1 and program_id is ?21. The id has to
    // stay first, because schedule_update builds its own order by rotating this array by one.
    return {Param::text(r.id),
            Param::text(r.date),
            Param::text(r.label),
            Param::text(r.block_type),
            Param::i64(r.start_minute),
            Param::i64(r.duration_minutes),
            Param::opt_text(r.color),
            Param::i32(r.locked ? 1 : 0),
            Param::opt_text(r.path),
            opt_i64_param(r.file_id),
            Param::opt_text(r.playlist_id),
            Param::opt_text(r.artist),
            Param::opt_text(r.timezone),
            opt_i64_param(r.tz_offset_minutes),
            Param::opt_text(r.last_executed_at),
            Param::i32(r.interrupt ? 1 : 0),
            Param::opt_text(r.play_mode),
            Param::opt_text(r.recurring_json),
            Param::opt_text(r.trigger_json),
            Param::opt_text(r.condition_json),
            Param::opt_text(r.program_id)};
}

} // namespace

// A result of 0 can mean an empty table or a failed query; the caller cannot tell them apart.
std::int64_t schedule_count(const StationDb &db) {
    auto n = db.fetch_row<std::int64_t>("schedule_count", "SELECT COUNT(*) FROM schedule_blocks",
                                        {}, [](const Statement &s) { return s.i64(0); });
    // Two layers are tested before the value is read: whether the query worked, then whether it
    // gave a row.
    return n && *n ? **n : 0;
}

// Text order matches calendar order only while dates have a fixed width: "2025-2-1" would sort
// after "2025-10-01". A start later than the end simply matches no rows.
std::vector<records::ScheduleBlockRow> schedule_list(const StationDb &db,
                                                     std::optional<std::string_view> start,
                                                     std::optional<std::string_view> end) {
    std::string sql(kBlockColumns);
    // A tail binds up to the highest parameter number it uses; ?1 stays unbound without start.
    const std::array<Param, 2> all{start ? Param::text(*start) : Param::skip(),
                                   end ? Param::text(*end) : Param::skip()};
    // With an end but no start the length is still 2, because that query uses ?2; the first entry
    // is then the skip. The span points into the array above, which must live until the query has
    // run.
    const std::span<const Param> params(all.data(), end ? 2 : start ? 1 : 0);
    if (start && end)
        sql += "FROM schedule_blocks WHERE date >= ?1 AND date <= ?2 ORDER BY date, start_minute";
    else if (start)
        sql += "FROM schedule_blocks WHERE date >= ?1 ORDER BY date, start_minute";
    else if (end)
        sql += "FROM schedule_blocks WHERE date <= ?2 ORDER BY date, start_minute";
    else
        sql += "FROM schedule_blocks ORDER BY date, start_minute";
    return db.list_rows<records::ScheduleBlockRow>("schedule_list", sql, params, read_block_row);
}

// Replacing removes the old row, so nothing of it survives: an optional left empty here ends up
// NULL even if the old row had a value. Under the base schema a missing play_mode becomes 'next',
// since OR REPLACE puts the default in place of a NULL in a NOT NULL column.
Result<void> schedule_insert(const StationDb &db, const records::ScheduleBlockRow &row) {
    const auto params = block_params(row);
    auto done = db.write(
        "schedule_insert",
        "INSERT OR REPLACE INTO schedule_blocks (id, date, label, block_type, start_minute, "
        "duration_minutes, color, locked, path, file_id, playlist_id, artist, timezone, "
        "tz_offset_minutes, last_executed_at, interrupt, play_mode, recurring_json, trigger_json, "
        "condition_json, program_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
        "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)",
        params);
    if (!done) {
        std::fprintf(stderr, "[DB] schedule_insert error for %s: %s\n", row.id.c_str(),
                     done.error().text().c_str());
        return std::unexpected(done.error());
    }
    return {};
}

// False covers two cases, a row without play_mode and an id that is not in the table; a failed
// statement is an error instead.
Result<bool> schedule_update(const StationDb &db, const records::ScheduleBlockRow &row) {
    // play_mode is NOT NULL: without one the update can only fail, and its caller inserts
    // instead (OR REPLACE takes the column's default), so it is not tried or logged.
    if (!row.play_mode)
        return false;
    const auto all = block_params(row);
    // date .. program_id as ?1 .. ?20, the id as ?21.
    const auto params = [&]<std::size_t... I>(std::index_sequence<I...>) {
        // Shifts the array left by one. Slot 0 takes all[1], the date; slot 19 takes all[20],
        // program_id; slot 20 takes all[21 % 21], which is all[0], the id for the WHERE clause.
        return std::array<Param, 21>{all[(I + 1) % 21]...};
    }
    (std::make_index_sequence<21>{});
    auto changed = db.write(
        "schedule_update",
        "UPDATE schedule_blocks SET date=?1, label=?2, block_type=?3, start_minute=?4, "
        "duration_minutes=?5, color=?6, locked=?7, path=?8, file_id=?9, playlist_id=?10, "
        "artist=?11, timezone=?12, tz_offset_minutes=?13, last_executed_at=?14, interrupt=?15, "
        "play_mode=?16, recurring_json=?17, trigger_json=?18, condition_json=?19, program_id=?20 "
        "WHERE id=?21",
        params);
    if (!changed)
        return std::unexpected(changed.error());
    // The id is the primary key, so at most one row can match.
    return *changed > 0;
}

// An unknown id is not an error: the statement runs, changes no row and the answer is false.
Result<bool> schedule_delete(const StationDb &db, std::string_view id) {
    const std::array params{Param::text(id)};
    auto changed = db.write("schedule_delete", "DELETE FROM schedule_blocks WHERE id=?1", params);
    if (!changed)
        return std::unexpected(changed.error());
    return *changed > 0;
}

// The title column has SQLite's default binary collation, so capitals sort before small letters:
// "Zebra" comes before "apple".
std::vector<records::DbStationProgram> program_list(const StationDb &db) {
    std::string sql(kProgramColumns);
    sql += "FROM station_programs ORDER BY title ASC";
    return db.list_rows<records::DbStationProgram>("program_list", sql, {}, read_program);
}

// A failed query and an unknown id both come back as an empty optional.
std::optional<records::DbStationProgram> program_get(const StationDb &db, std::string_view id) {
    std::string sql(kProgramColumns);
    sql += "FROM station_programs WHERE id = ?1";
    const std::array params{Param::text(id)};
    auto row = db.fetch_row<records::DbStationProgram>("program_get", sql, params, read_program);
    if (!row)
        return std::nullopt;
    // The result holds an optional of its own, empty when no row matched, and it is passed on as
    // it is.
    return std::move(*row);
}

// A replace rewrites the full row, created_at included, so a caller changing a programme must
// supply the old creation time to keep it. Blocks refer to the programme by id without a foreign
// key, so replacing the row leaves their links intact.
Result<void> program_insert(const StationDb &db, const records::DbStationProgram &p) {
    // Same order as the column list in the statement below, with id as ?1 and updated_at as ?12.
    const std::array params{Param::text(p.id),
                            Param::text(p.title),
                            Param::text(p.slug),
                            Param::text(p.description),
                            Param::text(p.host_name),
                            Param::opt_text(p.artwork_url),
                            Param::text(p.category),
                            Param::text(p.color),
                            Param::i64(p.default_duration_mins),
                            Param::i64(p.auto_record ? 1 : 0),
                            Param::text(p.created_at),
                            Param::text(p.updated_at)};
    auto written =
        db.write("program_insert",
                 "INSERT OR REPLACE INTO station_programs (id, title, slug, description, "
                 "host_name, artwork_url, category, color, default_duration_mins, auto_record, "
                 "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                 "?12)",
                 params);
    if (!written)
        return std::unexpected(written.error());
    return {};
}

// The schema declares no foreign key on program_id, so SQLite will not clear the links itself and
// it is done by hand here.
Result<void> program_delete(const StationDb &db, std::string_view id) {
    const std::array params{Param::text(id)};
    return db.transaction("program_delete", [&](Connection &c) -> Result<void> {
        // Detaching comes first, and its failure returns before the delete, so a programme is not
        // removed while blocks still name it.
        auto detached =
            c.execute("UPDATE schedule_blocks SET program_id = NULL WHERE program_id = ?1", params);
        if (!detached)
            return std::unexpected(detached.error());
        // Matching no row is still success, both here and in the update above.
        auto deleted = c.execute("DELETE FROM station_programs WHERE id = ?1", params);
        if (!deleted)
            return std::unexpected(deleted.error());
        return {};
    });
}

} // namespace zorvi::db
