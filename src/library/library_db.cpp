/*
 * Keeps the track table of a SQLite library file and answers lookups, filtered pages, statistics,
 * edits and relocations on it. open() prepares the files, applies the schema and puts one
 * connection, one statement cache and one mutex into a Shared block. The query and edit methods
 * hold that mutex while they use the connection, so they run one at a time. A filter becomes SQL
 * in select_tracks, and collect turns the rows into records. Text search uses an FTS5 index that
 * triggers keep in step with the table.
 */
#include "library/library_db.hpp"

#include "library/metadata/tag_fields.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "records/json/writer.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace zorvi::library {

namespace {

constexpr const char *kDbTarget = "app_lib::db";

// open() runs this batch each time, so every statement has to bear repeating: tables and indexes
// are made only when absent, while the triggers are dropped and made anew so that an existing file
// gets these bodies. tracks_fts keeps no text of its own (content=tracks), so removing an entry
// needs the 'delete' command with exactly the values that were indexed; that is why the triggers
// share the same COALESCE. The update trigger names no column and so re-indexes on any update of a
// row.
constexpr const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS tracks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL DEFAULT '',
    artist TEXT,
    album TEXT,
    genres_json TEXT NOT NULL DEFAULT '[]',
    year INTEGER,
    duration_secs REAL NOT NULL DEFAULT 0,
    sample_rate INTEGER NOT NULL DEFAULT 44100,
    channels INTEGER NOT NULL DEFAULT 2,
    added_at INTEGER NOT NULL DEFAULT 0,
    bpm REAL,
    musical_key TEXT,
    loudness_lufs REAL,
    energy INTEGER,
    mood_tags_json TEXT NOT NULL DEFAULT '[]',
    explicit INTEGER NOT NULL DEFAULT 0,
    custom_tags_json TEXT NOT NULL DEFAULT '[]',
    waveform_peaks_json TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_tracks_artist ON tracks(artist);
CREATE INDEX IF NOT EXISTS idx_tracks_album ON tracks(album);
CREATE INDEX IF NOT EXISTS idx_tracks_bpm ON tracks(bpm);
CREATE INDEX IF NOT EXISTS tracks_by_title ON tracks(title COLLATE NOCASE, id);
CREATE INDEX IF NOT EXISTS tracks_by_artist ON tracks(artist COLLATE NOCASE, id);
CREATE INDEX IF NOT EXISTS tracks_by_album ON tracks(album COLLATE NOCASE, id);
CREATE INDEX IF NOT EXISTS tracks_by_duration ON tracks(duration_secs, id);
CREATE VIRTUAL TABLE IF NOT EXISTS tracks_fts USING fts5(
    title, artist, album, content=tracks, content_rowid=id
);
DROP TRIGGER IF EXISTS tracks_ai;
DROP TRIGGER IF EXISTS tracks_ad;
DROP TRIGGER IF EXISTS tracks_au;
CREATE TRIGGER tracks_ai AFTER INSERT ON tracks BEGIN
    INSERT INTO tracks_fts(rowid, title, artist, album)
    VALUES (new.id, new.title, COALESCE(new.artist,''), COALESCE(new.album,''));
END;
CREATE TRIGGER tracks_ad AFTER DELETE ON tracks BEGIN
    INSERT INTO tracks_fts(tracks_fts, rowid, title, artist, album)
    VALUES ('delete', old.id, old.title, COALESCE(old.artist,''), COALESCE(old.album,''));
END;
CREATE TRIGGER tracks_au AFTER UPDATE ON tracks BEGIN
    INSERT INTO tracks_fts(tracks_fts, rowid, title, artist, album)
    VALUES ('delete', old.id, old.title, COALESCE(old.artist,''), COALESCE(old.album,''));
    INSERT INTO tracks_fts(rowid, title, artist, album)
    VALUES (new.id, new.title, COALESCE(new.artist,''), COALESCE(new.album,''));
END;
)sql";

// read_track reads these nineteen columns by position, from 0 for the id to 18 for the peaks. A
// column added or moved here has to change there and in kPrefixedTrackColumns too.
constexpr const char *kTrackColumns =
    "id, path, title, artist, album, genres_json, year, duration_secs, sample_rate, channels, "
    "added_at, bpm, musical_key, loudness_lufs, energy, mood_tags_json, explicit, "
    "custom_tags_json, COALESCE(waveform_peaks_json, '[]')";

// The same columns in the same order, with the table alias: a search joins tracks_fts, which also
// has title, artist and album, so the bare names would be ambiguous.
constexpr const char *kPrefixedTrackColumns =
    "t.id, t.path, t.title, t.artist, t.album, t.genres_json, t.year, t.duration_secs, "
    "t.sample_rate, t.channels, t.added_at, t.bpm, t.musical_key, t.loudness_lufs, t.energy, "
    "t.mood_tags_json, t.explicit, t.custom_tags_json, COALESCE(t.waveform_peaks_json, '[]')";

bool is_null(const db::Statement &s, int col) {
    return s.is_null(col);
}

// NULL is a value here and not an error: it gives a successful result that holds an empty
// optional.
Result<std::optional<double>> opt_f64(const db::Statement &s, int col) {
    if (is_null(s, col))
        return std::optional<double>{};
    auto v = s.f64(col);
    if (!v)
        return std::unexpected(v.error());
    return std::optional<double>(*v);
}

Result<std::optional<std::int64_t>> opt_i64(const db::Statement &s, int col) {
    if (is_null(s, col))
        return std::optional<std::int64_t>{};
    auto v = s.i64(col);
    if (!v)
        return std::unexpected(v.error());
    return std::optional<std::int64_t>(*v);
}

// A JSON list column: its text, "[]" when NULL.
Result<std::string> list_text(const db::Statement &s, int col) {
    if (is_null(s, col))
        return std::string("[]");
    return s.text(col);
}

Result<records::Track> read_track(const db::Statement &s) {
    records::Track t;
    ZORVI_TRY(t.id, s.i64(0));
    ZORVI_TRY(t.path, s.text(1));
    ZORVI_TRY(t.title, s.text(2));
    ZORVI_TRY(t.artist, s.opt_text(3));
    ZORVI_TRY(t.album, s.opt_text(4));
    ZORVI_TRY(t.genres_json, list_text(s, 5));
    std::optional<std::int64_t> year;
    ZORVI_TRY(year, opt_i64(s, 6));
    if (year)
        t.year = static_cast<std::uint32_t>(*year);
    ZORVI_TRY(t.duration_secs, s.f64(7));
    // SQLite integers are signed 64-bit values, so n takes each one before the cast to the
    // record's own type.
    std::int64_t n = 0;
    ZORVI_TRY(n, s.i64(8));
    t.sample_rate = static_cast<std::uint32_t>(n);
    ZORVI_TRY(n, s.i64(9));
    t.channels = static_cast<std::uint32_t>(n);
    ZORVI_TRY(n, s.i64(10));
    t.added_at = static_cast<std::uint64_t>(n);
    ZORVI_TRY(t.bpm, s.opt_f32(11));
    ZORVI_TRY(t.musical_key, s.opt_text(12));
    ZORVI_TRY(t.loudness_lufs, opt_f64(s, 13));
    ZORVI_TRY(t.energy, opt_i64(s, 14));
    ZORVI_TRY(t.mood_tags_json, list_text(s, 15));
    ZORVI_TRY(t.explicit_content, s.wide_flag(16));
    ZORVI_TRY(t.custom_tags_json, list_text(s, 17));
    ZORVI_TRY(t.waveform_peaks_json, list_text(s, 18));
    return t;
}

// The positions follow the SELECT in smart_candidates, not kTrackColumns, so those two change
// together.
Result<CandidateTrack> read_candidate(const db::Statement &s) {
    CandidateTrack c;
    ZORVI_TRY(c.path, s.text(0));
    ZORVI_TRY(c.title, s.text(1));
    ZORVI_TRY(c.artist, s.opt_text(2));
    ZORVI_TRY(c.album, s.opt_text(3));
    ZORVI_TRY(c.duration_secs, s.f64(4));
    ZORVI_TRY(c.bpm, s.opt_f32(5));
    ZORVI_TRY(c.musical_key, s.opt_text(6));
    ZORVI_TRY(c.loudness_lufs, opt_f64(s, 7));
    ZORVI_TRY(c.energy, opt_i64(s, 8));
    return c;
}

// Takes the kept statement, binds and maps every row; the first failure ends it.
template <class T, class Map>
Result<std::vector<T>> collect(db::StatementCache &cache, db::Connection &conn,
                               std::string_view sql, std::span<const db::Param> params, Map map,
                               std::size_t expected = 0) {
    // The cache and the connection are guarded by the library mutex, so the caller holds it until
    // this returns. expected only reserves room: more or fewer rows are fine. Rows read before a
    // failure are dropped with it.
    auto stmt = cache.get(conn, sql);
    if (!stmt)
        return std::unexpected(stmt.error());
    if (auto b = (*stmt)->bind(params); !b)
        return std::unexpected(b.error());
    std::vector<T> out;
    out.reserve(expected);
    for (;;) {
        // There are two layers to check: the result may hold an error, and a good result holds
        // false once the rows are used up.
        auto row = (*stmt)->next_row();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            break;
        auto item = map(**stmt);
        if (!item)
            return std::unexpected(item.error());
        out.push_back(std::move(*item));
    }
    return out;
}

std::string string_list_json(const std::vector<std::string> &items) {
    records::json::JsonWriter w;
    records::json::json_write_string_array(w, items);
    auto text = std::move(w).finish();
    // A failed write gives "[]", the schema's own default, so the column still holds JSON that
    // json_each can read.
    return text ? std::move(*text) : std::string("[]");
}

// Makes an existing companion file private; SQLite gives new ones the database file's mode.
Result<void> tighten_if_present(const std::string &path) {
    struct stat st {};
    // Any lstat failure counts as an absent file and as success, which is the normal case for a
    // new library. lstat looks at the name itself and does not follow a link.
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    return platform::prepare_private_file(path);
}

} // namespace

// Members are destroyed in reverse order of declaration, so cache goes before conn and its
// statements are finalised while the connection is still open. Swapping the two would break that.
struct LibraryDb::Shared {
    mutable std::mutex mutex;
    mutable db::Connection conn;
    // The reads' statements, finalised before the connection closes; guarded by mutex.
    mutable db::StatementCache cache;
};

// The order matters. Folder, file and leftover companion files are made private before SQLite
// opens them. The busy timeout is set before the journal batch, so it already applies to the locks
// that batch needs. The schema has to exist before the ALTER TABLE can find its table. Mapping and
// the added column may fail; every other step ends the open with its error.
Result<LibraryDb> LibraryDb::open(const std::string &path) {
    const std::filesystem::path file(path);
    // A folder made here is private like the rest of the data folder.
    if (file.has_parent_path())
        if (auto r = platform::create_private_dir(file.parent_path()); !r)
            return std::unexpected(r.error());
    if (auto r = platform::prepare_private_file(file); !r)
        return std::unexpected(r.error());
    // These are the names SQLite gives its write-ahead log and shared-memory file: lib.db has
    // lib.db-wal and lib.db-shm.
    for (const char *suffix : {"-wal", "-shm"})
        if (auto r = tighten_if_present(path + suffix); !r)
            return std::unexpected(r.error());

    auto conn = db::Connection::open_read_write(path);
    if (!conn)
        return std::unexpected(conn.error());
    conn->set_busy_timeout(5000);
    // In WAL mode, NORMAL saves a disk sync on each commit; a power cut can then lose the latest
    // commits but does not damage the file.
    if (auto r = conn->exec_batch("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !r)
        return std::unexpected(r.error());
    // Whole-library reads (rule queries, pages) would copy every page through the small page
    // cache on each call; mapped, they read the system's cached file in place. Best effort: a
    // build without mapping simply keeps reading.
    (void)conn->exec_batch("PRAGMA mmap_size=1073741824;");
    if (auto r = conn->exec_batch(kSchema); !r)
        return std::unexpected(r.error());
    // Files made before the peaks column gain it; on every other file this fails harmlessly.
    (void)conn->exec_batch(
        "ALTER TABLE tracks ADD COLUMN waveform_peaks_json TEXT NOT NULL DEFAULT '[]';");

    auto shared = std::make_shared<Shared>();
    shared->conn = std::move(*conn);
    return LibraryDb(std::move(shared));
}

// path is UNIQUE, so the first row is the only one. An unknown path gives an empty optional, which
// callers can tell from an error.
Result<std::optional<records::Track>> LibraryDb::track_by_path(const std::string &path) const {
    static const std::string sql =
        fmt::format("SELECT {} FROM tracks WHERE path = ?1", kTrackColumns);
    std::lock_guard lock(shared_->mutex);
    auto stmt = shared_->cache.get(shared_->conn, sql);
    if (!stmt)
        return std::unexpected(stmt.error());
    if (auto b = (*stmt)->bind({db::Param::text(path)}); !b)
        return std::unexpected(b.error());
    auto row = (*stmt)->next_row();
    if (!row)
        return std::unexpected(row.error());
    if (!*row)
        return std::optional<records::Track>{};
    auto track = read_track(**stmt);
    if (!track)
        return std::unexpected(track.error());
    return std::optional<records::Track>(std::move(*track));
}

namespace {

// The WHERE part of a track query with its parameters; the texts the parameters point at live
// here.
struct TrackSelection {
    bool search = false;
    std::string from_where;
    std::string prefixes_json, tag_paths_json;
    // Some entries point at strings inside the TrackFilter, such as the query and the genre, so
    // the filter has to outlive the statement's run as well.
    std::vector<db::Param> params;
};

// Each filter field that is set adds one condition and pushes its parameters at the same moment.
// The marks have no numbers, so SQLite counts them from left to right and the push order has to
// match the text, with the MATCH text first. Genre Jazz with a minimum of 60 gives "WHERE 1=1 AND
// EXISTS (...) AND t.duration_secs >= ?" and the parameters Jazz, 60.
void select_tracks(const records::TrackFilter &filter, TrackSelection &sel) {
    std::vector<std::string> conditions;
    // Emptiness is judged on the trimmed text; the text is bound as given.
    sel.search = filter.query && !trim_unicode_whitespace(*filter.query).empty();
    if (sel.search)
        sel.params.push_back(db::Param::text(*filter.query));
    if (filter.genre) {
        conditions.emplace_back("EXISTS (SELECT 1 FROM json_each(t.genres_json) WHERE value = ?)");
        sel.params.push_back(db::Param::text(*filter.genre));
    }
    if (filter.duration_min) {
        conditions.emplace_back("t.duration_secs >= ?");
        sel.params.push_back(db::Param::f64(*filter.duration_min));
    }
    if (filter.duration_max) {
        conditions.emplace_back("t.duration_secs <= ?");
        sel.params.push_back(db::Param::f64(*filter.duration_max));
    }
    if (filter.path_prefixes) {
        // A plain prefix compare: LIKE and GLOB would read "%", "_", "*" in paths as wildcards.
        sel.prefixes_json = string_list_json(*filter.path_prefixes);
        // An empty prefix is left out, because a zero-length substr equals '' and would match
        // every track. A list that is set but has no items becomes "[]", where EXISTS finds
        // nothing, so no track is selected.
        conditions.emplace_back("EXISTS (SELECT 1 FROM json_each(?) p WHERE p.value != '' AND "
                                "substr(t.path, 1, length(p.value)) = p.value)");
        sel.params.push_back(db::Param::text(sel.prefixes_json));
    }
    // The outer parentheses keep the OR together as one condition among the ANDs. With no paths,
    // only the genre test can match.
    if (filter.tag_match) {
        sel.tag_paths_json = string_list_json(filter.tag_match->paths);
        conditions.emplace_back(
            "(EXISTS (SELECT 1 FROM json_each(t.genres_json) WHERE value = ?) OR "
            "t.path IN (SELECT value FROM json_each(?)))");
        sel.params.push_back(db::Param::text(filter.tag_match->genre));
        sel.params.push_back(db::Param::text(sel.tag_paths_json));
    }
    std::string clause;
    if (!conditions.empty())
        clause = fmt::format("AND {}", fmt::join(conditions, " AND "));
    // Either the MATCH or the constant 1=1 stands first, so the clause can begin with AND or be
    // empty.
    sel.from_where = sel.search ? fmt::format("FROM tracks t JOIN tracks_fts f ON f.rowid = t.id "
                                              "WHERE tracks_fts MATCH ? {}",
                                              clause)
                                : fmt::format("FROM tracks t WHERE 1=1 {}", clause);
}

// Every order ends with the id in the same direction, so equal keys page without repeats.
std::string track_order(const records::TrackFilter &filter, bool search) {
    // FTS5 gives better matches a lower rank, so ascending puts the best first, and a search
    // ignores filter.sort. For added_at the direction is turned round: unless descending is set,
    // the newest tracks come first. A missing or unknown sort falls back to the title.
    const bool desc = filter.descending.value_or(false);
    const char *up = desc ? "DESC" : "ASC";
    const char *down = desc ? "ASC" : "DESC";
    if (search)
        return fmt::format("rank {0}, t.id {0}", up);
    // The artist, album, duration and title orders use the same collation and id suffix as the
    // tracks_by_ indexes in the schema, so SQLite can walk an index instead of sorting the table.
    if (filter.sort == "artist")
        return fmt::format("t.artist COLLATE NOCASE {0}, t.id {0}", up);
    if (filter.sort == "album")
        return fmt::format("t.album COLLATE NOCASE {0}, t.id {0}", up);
    if (filter.sort == "duration")
        return fmt::format("t.duration_secs {0}, t.id {0}", up);
    if (filter.sort == "added_at")
        return fmt::format("t.added_at {0}, t.id {0}", down);
    return fmt::format("t.title COLLATE NOCASE {0}, t.id {0}", up);
}

Result<std::int64_t> read_count(const db::Statement &s) {
    return s.i64(0);
}

} // namespace

Result<std::vector<records::Track>>
LibraryDb::query_tracks(const records::TrackFilter &filter) const {
    // A negative limit or offset means the default, then the cap applies.
    std::int64_t limit = kDefaultTrackLimit;
    // A limit of -5 keeps kDefaultTrackLimit, 0 gives an empty page, and anything above
    // kMaxTrackLimit is cut to it.
    if (filter.limit && *filter.limit >= 0)
        limit = std::min<std::int64_t>(*filter.limit, kMaxTrackLimit);
    const std::int64_t offset = filter.offset ? std::max<std::int64_t>(*filter.offset, 0) : 0;

    TrackSelection sel;
    select_tracks(filter, sel);
    const std::string sql =
        fmt::format("SELECT {} {} ORDER BY {} LIMIT ? OFFSET ?", kPrefixedTrackColumns,
                    sel.from_where, track_order(filter, sel.search));
    // LIMIT and OFFSET are the last marks in the text, so their values go in after those of
    // select_tracks.
    sel.params.push_back(db::Param::i64(limit));
    sel.params.push_back(db::Param::i64(offset));

    // The text and parameters are ready by now, so the library is held only for the read itself.
    std::lock_guard lock(shared_->mutex);
    // Room for a default page at once: growing one row at a time moves every row read so far.
    return collect<records::Track>(
        shared_->cache, shared_->conn, sql, sel.params, read_track,
        static_cast<std::size_t>(std::min<std::int64_t>(limit, kDefaultTrackLimit)));
}

// Shares select_tracks with query_tracks but sets no limit, so for the same filter this is the
// size of the whole match and not of one page.
Result<std::int64_t> LibraryDb::count_tracks(const records::TrackFilter &filter) const {
    TrackSelection sel;
    select_tracks(filter, sel);
    const std::string sql = fmt::format("SELECT COUNT(*) {}", sel.from_where);
    std::lock_guard lock(shared_->mutex);
    auto rows = collect<std::int64_t>(shared_->cache, shared_->conn, sql, sel.params, read_count);
    if (!rows)
        return std::unexpected(rows.error());
    return rows->empty() ? 0 : rows->front();
}

// json_each opens each list into one row per genre and DISTINCT merges repeats: ["Rock","Pop"] and
// ["Rock"] give Pop, Rock. Unlike collect, this keeps what it can: after a failed step, the genres
// found so far are still returned as a success, and only a failed prepare is an error.
Result<std::vector<std::string>> LibraryDb::genres() const {
    std::lock_guard lock(shared_->mutex);
    auto stmt = shared_->cache.get(shared_->conn, "SELECT DISTINCT j.value FROM tracks t, "
                                                  "json_each(t.genres_json) j WHERE j.value != '' "
                                                  "ORDER BY j.value COLLATE NOCASE ASC");
    if (!stmt)
        return std::unexpected(stmt.error());
    std::vector<std::string> out;
    for (;;) {
        auto row = (*stmt)->next_row();
        if (!row) {
            log::error(kDbTarget, "[library] Genre listing stopped: {}", row.error().message);
            break;
        }
        if (!*row)
            break;
        auto text = (*stmt)->text(0);
        if (!text) {
            log::error(kDbTarget, "[library] Skipping genre row: {}", text.error().message);
            // The next pass steps to the following row, so one unreadable value costs only itself.
            continue;
        }
        out.push_back(std::move(*text));
    }
    return out;
}

Result<records::LibraryStats> LibraryDb::stats() const {
    std::lock_guard lock(shared_->mutex);
    // Each figure from its own index: COUNT(DISTINCT) over the table would read every row and
    // sort its names while the library is held.
    auto stmt = shared_->cache.get(
        shared_->conn,
        "SELECT (SELECT COUNT(*) FROM tracks), "
        "(SELECT COALESCE(SUM(duration_secs),0) FROM tracks), "
        "(SELECT COUNT(*) FROM (SELECT DISTINCT artist FROM tracks WHERE artist IS NOT NULL)), "
        "(SELECT COUNT(*) FROM (SELECT DISTINCT album FROM tracks WHERE album IS NOT NULL))");
    if (!stmt)
        return std::unexpected(stmt.error());
    db::Statement &row = **stmt;
    // The outer SELECT has no FROM, so there is one row even for an empty library. COALESCE turns
    // the NULL sum of no tracks into 0.
    if (auto r = row.first_row(); !r)
        return std::unexpected(r.error());
    records::LibraryStats s;
    ZORVI_TRY(s.track_count, row.i64(0));
    ZORVI_TRY(s.total_duration_secs, row.f64(1));
    ZORVI_TRY(s.unique_artists, row.i64(2));
    ZORVI_TRY(s.unique_albums, row.i64(3));
    return s;
}

Result<std::vector<CandidateTrack>> LibraryDb::smart_candidates(const std::string &where_text,
                                                                std::span<const db::Param> values,
                                                                const std::string &order_text,
                                                                std::int64_t limit) const {
    // where_text follows the table name directly, so it is either empty or starts with a space and
    // WHERE. order_text cannot be empty, because ORDER BY is written in any case. Both become part
    // of the statement, while the values for the marks in where_text are bound from values.
    const std::string sql =
        fmt::format("SELECT path, title, artist, album, duration_secs, bpm, musical_key, "
                    "loudness_lufs, energy FROM tracks{} ORDER BY {} LIMIT {}",
                    where_text, order_text, limit);
    std::lock_guard lock(shared_->mutex);
    // Sized for the limit: growing moves every row read so far.
    const auto expected = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, 10000));
    return collect<CandidateTrack>(shared_->cache, shared_->conn, sql, values, read_candidate,
                                   expected);
}

// Fields that are not set keep their stored values. The result is false when update sets no field,
// in which case no SQL runs, and also when no row has this id. Only the table changes; the audio
// file is not touched.
Result<bool> LibraryDb::update_track(std::int64_t id,
                                     const records::TrackMetadataUpdate &update) const {
    std::lock_guard lock(shared_->mutex);
    // The list texts live here so the parameters can point at them.
    std::string genres, moods, customs;
    std::vector<std::string> fragments;
    std::vector<db::Param> params;
    auto add = [&](std::string_view column, db::Param p) {
        // Pushed first, so that params.size() is already this parameter's number, counted from 1.
        // Title and year give "title = ?1, year = ?2", and the id then takes ?3.
        params.push_back(p);
        fragments.push_back(fmt::format("{} = ?{}", column, params.size()));
    };
    if (update.title)
        add("title", db::Param::text(*update.title));
    if (update.artist)
        add("artist", db::Param::text(*update.artist));
    if (update.album)
        add("album", db::Param::text(*update.album));
    if (update.genres) {
        genres = string_list_json(*update.genres);
        add("genres_json", db::Param::text(genres));
    }
    if (update.year)
        add("year", db::Param::i64(*update.year));
    if (update.bpm)
        add("bpm", db::Param::f32(*update.bpm));
    if (update.musical_key)
        add("musical_key", db::Param::text(*update.musical_key));
    if (update.energy)
        add("energy", db::Param::i64(*update.energy));
    if (update.mood_tags) {
        moods = string_list_json(*update.mood_tags);
        add("mood_tags_json", db::Param::text(moods));
    }
    if (update.explicit_content)
        add("explicit", db::Param::flag(*update.explicit_content));
    if (update.custom_tags) {
        customs = string_list_json(*update.custom_tags);
        add("custom_tags_json", db::Param::text(customs));
    }
    if (fragments.empty())
        return false;
    const std::string sql = fmt::format("UPDATE tracks SET {} WHERE id = ?{}",
                                        fmt::join(fragments, ", "), fragments.size() + 1);
    params.push_back(db::Param::i64(id));
    auto changed = shared_->conn.execute(sql, params);
    if (!changed)
        return std::unexpected(changed.error());
    return *changed > 0;
}

std::string LibraryDb::peaks_json(std::span<const float> peaks) {
    records::json::JsonWriter w;
    records::json::json_write_f32_slice(w, peaks);
    auto text = std::move(w).finish();
    // The fallback "[]" is one of the values that paths_without_peaks looks for, so a track whose
    // peaks could not be written is listed again.
    return text ? std::move(*text) : std::string("[]");
}

Result<bool> LibraryDb::set_waveform_peaks(const std::string &path,
                                           std::span<const float> peaks) const {
    // Built before the lock is taken, so other library calls do not wait while a long list is
    // turned into text.
    const std::string json = peaks_json(peaks);
    std::lock_guard lock(shared_->mutex);
    auto changed =
        shared_->conn.execute("UPDATE tracks SET waveform_peaks_json = ?1 WHERE path = ?2",
                              std::array{db::Param::text(json), db::Param::text(path)});
    if (!changed)
        return std::unexpected(changed.error());
    return *changed > 0;
}

// The tracks_ad trigger removes the search entry within the same statement, so the index needs no
// separate step. False means that the path was not in the table. The file on disk stays.
Result<bool> LibraryDb::delete_track(const std::string &path) const {
    std::lock_guard lock(shared_->mutex);
    auto changed = shared_->conn.execute("DELETE FROM tracks WHERE path = ?1",
                                         std::array{db::Param::text(path)});
    if (!changed)
        return std::unexpected(changed.error());
    return *changed > 0;
}

// The row and its id stay, so tags and peaks remain attached to the track. Because path is UNIQUE,
// the update fails and returns an error when another row already has new_path.
Result<bool> LibraryDb::relocate_track(const std::string &old_path,
                                       const std::string &new_path) const {
    std::lock_guard lock(shared_->mutex);
    auto changed =
        shared_->conn.execute("UPDATE tracks SET path = ?1 WHERE path = ?2",
                              std::array{db::Param::text(new_path), db::Param::text(old_path)});
    if (!changed)
        return std::unexpected(changed.error());
    return *changed > 0;
}

namespace {
// One trailing "/" goes; "/" alone stays.
std::string strip_one_slash(std::string folder) {
    // "/t/Music/" becomes "/t/Music", while "/t/Music//" keeps one of its slashes.
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}
} // namespace

// Collects the new paths first and writes them afterwards. With /t/Music moved to /m/New,
// /t/Music/a.mp3 becomes /m/New/a.mp3, and a row for /t/Music itself becomes /m/New. The result
// counts the rows that were updated.
Result<std::uint64_t> LibraryDb::relocate_folder(const std::string &old_folder,
                                                 const std::string &new_folder) const {
    // Match at a path-component boundary and join with exactly one "/", so /t/Music never
    // captures /t/Music2.
    const std::string from = strip_one_slash(old_folder);
    const std::string to = strip_one_slash(new_folder);
    // A folder such as "/" still ends in a slash here, and adding another would give "//", which
    // no normal path starts with.
    const std::string from_prefix = from.ends_with('/') ? from : from + "/";
    const std::string to_prefix = to.ends_with('/') ? to : to + "/";

    std::lock_guard lock(shared_->mutex);
    // LIKE is only a coarse first pass: it ignores ASCII case and reads "%" and "_" in the folder
    // name as wildcards, so it can return rows that do not belong. The exact compares in the loop
    // decide.
    auto stmt = shared_->conn.prepare("SELECT id, path FROM tracks WHERE path LIKE ?1 || '%'");
    if (!stmt)
        return std::unexpected(stmt.error());
    if (auto b = stmt->bind({db::Param::text(from)}); !b)
        return std::unexpected(b.error());
    std::vector<std::pair<std::int64_t, std::string>> moves;
    for (;;) {
        auto row = stmt->next_row();
        if (!row) {
            log::error(kDbTarget, "[library] Folder relocation listing stopped: {}",
                       row.error().message);
            break;
        }
        if (!*row)
            break;
        auto id = stmt->i64(0);
        auto path = stmt->text(1);
        if (!id || !path) {
            log::error(kDbTarget, "[library] Skipping unreadable row in folder relocation: {}",
                       !id ? id.error().message : path.error().message);
            continue;
        }
        // The folder itself has no trailing slash and needs its own test. For the rest, the prefix
        // is cut off by length: "/t/Music/" is 9 bytes, so the name below the folder starts at
        // offset 9.
        if (*path == from)
            moves.emplace_back(*id, to);
        else if (path->starts_with(from_prefix))
            moves.emplace_back(*id, to_prefix + path->substr(from_prefix.size()));
    }
    // Releases the SELECT before the updates start, so no read is open on the table while its
    // paths change.
    stmt = db::Statement{};

    std::uint64_t count = 0;
    for (const auto &[id, path] : moves) {
        auto changed = shared_->conn.execute("UPDATE tracks SET path = ?1 WHERE id = ?2",
                                             std::array{db::Param::text(path), db::Param::i64(id)});
        // Rows are updated one by one. A row that fails, for instance because its new path is
        // already taken, is logged and not counted, and the others still move.
        if (!changed) {
            log::error(kDbTarget, "[library] Skipping relocation of track {}: {}", id,
                       changed.error().message);
            continue;
        }
        ++count;
    }
    return count;
}

// Returns only the paths whose file cannot be reached, not the whole table. As in genres(),
// unreadable rows are skipped, and a failed step ends the listing with what was found so far.
Result<std::vector<std::string>> LibraryDb::all_paths() const {
    std::lock_guard lock(shared_->mutex);
    auto stmt = shared_->conn.prepare("SELECT path FROM tracks");
    if (!stmt)
        return std::unexpected(stmt.error());
    std::vector<std::string> missing;
    for (;;) {
        auto row = stmt->next_row();
        if (!row) {
            log::error(kDbTarget, "[library] Missing-file listing stopped: {}",
                       row.error().message);
            break;
        }
        if (!*row)
            break;
        auto path = stmt->text(0);
        if (!path) {
            log::error(kDbTarget, "[library] Skipping unreadable row in missing-file listing: {}",
                       path.error().message);
            continue;
        }
        struct stat st {};
        // stat follows links, so a link to a removed file counts as missing, and so does any file
        // in a folder that is not mounted at the moment.
        if (::stat(path->c_str(), &st) != 0)
            missing.push_back(std::move(*path));
    }
    return missing;
}

// No peaks can be stored as NULL, as an empty text or as "[]", the schema default, so all three
// are tested. There is no ORDER BY, so which tracks fill the limit is up to SQLite.
Result<std::vector<std::string>> LibraryDb::paths_without_peaks(std::int64_t limit) const {
    std::lock_guard lock(shared_->mutex);
    return collect<std::string>(
        shared_->cache, shared_->conn,
        "SELECT path FROM tracks WHERE waveform_peaks_json IS NULL OR waveform_peaks_json = '' "
        "OR waveform_peaks_json = '[]' LIMIT ?1",
        std::array{db::Param::i64(limit)}, [](const db::Statement &s) { return s.text(0); });
}

Result<bool> LibraryDb::has_path(const std::string &path) const {
    std::lock_guard lock(shared_->mutex);
    // The scan's two statements are kept prepared: a scan runs them once per file with the
    // library held, and every command that reads the library waits for them.
    auto stmt = shared_->cache.get(shared_->conn, "SELECT 1 FROM tracks WHERE path = ?1");
    if (!stmt)
        return std::unexpected(stmt.error());
    if (auto b = (*stmt)->bind({db::Param::text(path)}); !b)
        return std::unexpected(b.error());
    // The query selects a constant, so the row's presence is the whole answer: true for a known
    // path, false for a new one.
    return (*stmt)->next_row();
}

// A path that is already in the table is not an error: OR IGNORE leaves the old row with its edits
// as it is, and the call still succeeds. Energy, moods, the explicit flag and custom tags are not
// named in the INSERT, so they take their schema defaults, which for energy is NULL.
Result<void> LibraryDb::insert_scanned(const NewTrackRow &row) const {
    // The array order is the numbering ?1 to ?14 in the statement below, so a new column needs a
    // place in both.
    const std::array params{db::Param::text(row.path),
                            db::Param::text(row.title),
                            db::Param::opt_text(row.artist),
                            db::Param::opt_text(row.album),
                            db::Param::text(row.genres_json),
                            row.year ? db::Param::i64(*row.year) : db::Param::null(),
                            db::Param::f64(row.duration_secs),
                            db::Param::i64(row.sample_rate),
                            db::Param::i64(row.channels),
                            db::Param::i64(row.added_at),
                            db::Param::opt_f32(row.bpm),
                            db::Param::opt_text(row.musical_key),
                            row.loudness_lufs ? db::Param::f64(*row.loudness_lufs)
                                              : db::Param::null(),
                            db::Param::text(row.waveform_peaks_json)};
    std::lock_guard lock(shared_->mutex);
    auto stmt = shared_->cache.get(
        shared_->conn,
        "INSERT OR IGNORE INTO tracks (path, title, artist, album, genres_json, year, "
        "duration_secs, sample_rate, channels, added_at, bpm, musical_key, loudness_lufs, "
        "waveform_peaks_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
        "?14)");
    if (!stmt)
        return std::unexpected(stmt.error());
    return (*stmt)->run(params);
}

// TRUNCATE copies the log into the database file and then cuts the log to zero length, so after a
// success the database file holds all committed data by itself.
Result<void> LibraryDb::checkpoint() const {
    std::lock_guard lock(shared_->mutex);
    auto stmt = shared_->conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!stmt)
        return std::unexpected(stmt.error());
    if (auto row = db::sqlite_query_first_row(*stmt); !row)
        return std::unexpected(row.error());
    // The first column is 1 when a reader or writer kept the checkpoint from finishing.
    if (auto busy = stmt->i64(0); busy && *busy != 0)
        return fail("the write-ahead log is in use");
    return {};
}

} // namespace zorvi::library
