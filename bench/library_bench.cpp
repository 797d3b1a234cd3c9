// Library search at 100,000 tracks: LibraryDb::query_tracks against the same statement and
// binds stepped through the raw SQLite API (column values copied out the same way), for 20
// fixed queries, and a 1000-row plain page; the totals, three searches, the genres and the
// settings lookup the same way.
#include "library/library_db.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zorvi;
namespace fs = std::filesystem;

// Either pointer may be null: without text there is no full-text match, and without genre no genre
// condition. raw_query and filter_of both keep to this.
struct Query {
    const char *text;
    const char *genre;
};

// Common and rare words, prefixes, two words, a phrase, with and without a genre condition.
constexpr Query kQueries[] = {
    {"love", nullptr},
    {"zebra", nullptr},
    {"lo*", nullptr},
    {"night love", nullptr},
    {"\"night love\"", nullptr},
    {"love", "Rock"},
    {"zebra", "Jazz"},
    {"lo*", "Pop"},
    {"artist7", nullptr},
    {"album42", nullptr},
    {"a*", nullptr},
    {"blue OR red", nullptr},
    {"blue NOT red", nullptr},
    {"title12345", nullptr},
    {"dance", "Rock"},
    {"summer*", nullptr},
    {"rain", "Pop"},
    {"city lights", nullptr},
    {"moon", nullptr},
    {"x*", "Jazz"},
};

// Titles take two of these 12 words by index, so changing the number of words means changing the
// 12s in the Library constructor.
constexpr const char *kWords[] = {"love", "night", "blue",   "red",  "dance", "summer",
                                  "rain", "city",  "lights", "moon", "river", "fire"};
// Stored as JSON array text, which the genre condition takes apart with json_each. The last one is
// an empty array, so a quarter of the tracks match no genre.
constexpr const char *kGenres[] = {R"(["Rock"])", R"(["Pop"])", R"(["Jazz"])", "[]"};

// A temporary database file with two connections to it, one through LibraryDb and one raw, so both
// sides of each comparison read the same rows.
struct Library {
    fs::path dir;
    std::optional<library::LibraryDb> db;
    sqlite3 *raw = nullptr;

    Library() {
        // mkdtemp overwrites the X characters in place, so it needs a writable string, and the
        // final name is read back from it.
        std::string templ = (fs::temp_directory_path() / "zorvi-bench-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            std::abort();
        dir = templ;
        const std::string path = (dir / "library.db").string();
        auto opened = library::LibraryDb::open(path);
        if (!opened)
            std::abort();
        db.emplace(std::move(*opened));
        // Opened without the create flag, so the file must already exist: LibraryDb has to open
        // the path first. The insert below also needs its tracks table.
        if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            std::abort();
        // One transaction around all the inserts; without it each of the 100,000 rows would be a
        // commit of its own.
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(raw,
                           "INSERT INTO tracks (path, title, artist, album, genres_json, "
                           "duration_secs) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                           -1, &ins, nullptr);
        for (int i = 0; i < 100000; ++i) {
            const std::string p = "/music/t" + std::to_string(i) + ".mp3";
            // The first word changes with every track and the second after every 12. Track 25
            // becomes "night blue title25", and "night love" opens track 1 and then every 144th
            // after it.
            std::string title = std::string(kWords[i % 12]) + " " + kWords[(i / 12) % 12] +
                                " title" + std::to_string(i);
            // Makes a rare word: 0, 997 and so on up to 99700, which is 101 tracks in 100,000.
            if (i % 997 == 0)
                title += " zebra";
            // 500 artists with 200 tracks each, and below 2000 albums with 50 tracks each.
            const std::string artist = "artist" + std::to_string(i % 500);
            const std::string album = "album" + std::to_string(i % 2000);
            // SQLITE_TRANSIENT makes SQLite take its own copy, as these strings end with the loop
            // body. The genre text is a constant that outlives the statement, so SQLITE_STATIC is
            // enough there.
            sqlite3_bind_text(ins, 1, p.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 4, album.c_str(), -1, SQLITE_TRANSIENT);
            // As 4 divides 12, the first title word fixes the genre: a title that begins with
            // "love" has i % 12 == 0 and is Rock.
            sqlite3_bind_text(ins, 5, kGenres[i % 4], -1, SQLITE_STATIC);
            sqlite3_bind_double(ins, 6, 180.0 + i % 120);
            sqlite3_step(ins);
            // A stepped statement must be reset before new values can be bound to it for the next
            // track.
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(raw,
                     "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, "
                     "value TEXT NOT NULL)",
                     nullptr, nullptr, nullptr);
        // The other connection sees the rows only once they are committed.
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~Library() {
        // Both connections are closed before the directory goes. The error code overload keeps a
        // failed removal from throwing out of the destructor.
        sqlite3_close_v2(raw);
        db.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Built on the first call and shared by the benchmarks after that, so the 100,000 tracks are
// inserted once per run. Call it before a timed loop, or the seeding is measured as well.
Library &lib() {
    static Library l;
    return l;
}

// The names need the alias t, which both forms of the statement in raw_query give to tracks.
constexpr const char *kColumns =
    "t.id, t.path, t.title, t.artist, t.album, t.genres_json, t.year, t.duration_secs, "
    "t.sample_rate, t.channels, t.added_at, t.bpm, t.musical_key, t.loudness_lufs, t.energy, "
    "t.mood_tags_json, t.explicit, t.custom_tags_json, COALESCE(t.waveform_peaks_json, '[]')";

// Steps `s` to its end and finalises it, copying text columns out like a row read; gives the
// rows.
size_t step_rows(sqlite3_stmt *s) {
    size_t rows = 0;
    // One string serves all text columns, so it keeps its capacity and seldom has to allocate
    // after the first rows.
    std::string keep;
    // Anything but a row ends the loop, an error as well as the normal end, so the count is of the
    // rows delivered up to then.
    while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
            // Only text is copied. Other columns are read as double, where NULL gives 0.0.
            if (sqlite3_column_type(s, c) == SQLITE_TEXT)
                keep.assign(reinterpret_cast<const char *>(sqlite3_column_text(s, c)),
                            static_cast<size_t>(sqlite3_column_bytes(s, c)));
            else
                benchmark::DoNotOptimize(sqlite3_column_double(s, c));
        }
        ++rows;
    }
    sqlite3_finalize(s);
    return rows;
}

// The statement query_tracks runs, stepped by hand; text columns are copied like a row read.
size_t raw_query(sqlite3 *db, const Query &q, std::int64_t limit,
                 const char *search_order = "rank") {
    std::string sql = std::string("SELECT ") + kColumns;
    // The search form joins the full-text index to the tracks by rowid. The plain form has WHERE
    // 1=1 so that the genre condition can begin with AND in both. search_order is used only with
    // text; the plain form sorts by title.
    if (q.text)
        sql += " FROM tracks t JOIN tracks_fts f ON f.rowid = t.id WHERE tracks_fts MATCH ? ";
    else
        sql += " FROM tracks t WHERE 1=1 ";
    if (q.genre)
        sql += "AND EXISTS (SELECT 1 FROM json_each(t.genres_json) WHERE value = ?)";
    sql += q.text ? std::string(" ORDER BY ") + search_order + " LIMIT ? OFFSET ?"
                  : " ORDER BY t.title COLLATE NOCASE ASC "
                    "LIMIT ? OFFSET ?";
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr);
    // Counts the placeholders actually present, in the order they stand in the SQL. "love" with
    // "Rock" binds text 1, genre 2, limit 3 and offset 4; with neither, the limit is 1 and the
    // offset 2.
    int n = 1;
    if (q.text)
        sqlite3_bind_text(s, n++, q.text, -1, SQLITE_TRANSIENT);
    if (q.genre)
        sqlite3_bind_text(s, n++, q.genre, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, n++, limit);
    sqlite3_bind_int64(s, n++, 0);
    return step_rows(s);
}

// Says the same as raw_query in the form query_tracks takes. A null pointer leaves its field unset
// instead of assigning it, as a string cannot be made from null.
records::TrackFilter filter_of(const Query &q, std::int64_t limit) {
    records::TrackFilter f;
    if (q.text)
        f.query = q.text;
    if (q.genre)
        f.genre = q.genre;
    f.limit = limit;
    return f;
}

void BM_QueryTracks(benchmark::State &state) {
    // The argument is an index into kQueries, so the DenseRange of both query benchmarks has to
    // end at its last entry, 19 for 20 queries.
    const Query &q = kQueries[state.range(0)];
    auto f = filter_of(q, 200);
    auto &db = *lib().db; // seeding happens before the timing
    for (auto _ : state)
        benchmark::DoNotOptimize(db.query_tracks(f));
}
BENCHMARK(BM_QueryTracks)->DenseRange(0, 19);

// Each pass builds the SQL, prepares it, steps it and finalises it, so the preparation is part of
// the time.
void BM_RawStatement(benchmark::State &state) {
    const Query &q = kQueries[state.range(0)];
    sqlite3 *raw = lib().raw; // seeding happens before the timing
    for (auto _ : state)
        benchmark::DoNotOptimize(raw_query(raw, q, 200));
}
BENCHMARK(BM_RawStatement)->DenseRange(0, 19);

void BM_QueryTracksPage1000(benchmark::State &state) {
    auto f = filter_of(Query{nullptr, nullptr}, 1000);
    auto &db = *lib().db;
    for (auto _ : state)
        benchmark::DoNotOptimize(db.query_tracks(f));
}
BENCHMARK(BM_QueryTracksPage1000);

void BM_RawStatementPage1000(benchmark::State &state) {
    sqlite3 *raw = lib().raw;
    for (auto _ : state)
        benchmark::DoNotOptimize(raw_query(raw, Query{nullptr, nullptr}, 1000));
}
BENCHMARK(BM_RawStatementPage1000);

// The totals, a word, a prefix, a miss, the genres and the settings lookup (kept in step with
// bench/library_reads_http.py). The totals and genres statements are those LibraryDb runs.
constexpr const char *kStats =
    "SELECT (SELECT COUNT(*) FROM tracks), "
    "(SELECT COALESCE(SUM(duration_secs),0) FROM tracks), "
    "(SELECT COUNT(*) FROM (SELECT DISTINCT artist FROM tracks WHERE artist IS NOT NULL)), "
    "(SELECT COUNT(*) FROM (SELECT DISTINCT album FROM tracks WHERE album IS NOT NULL))";
// json_each turns each track's array into rows, none for an empty array, and DISTINCT reduces
// them. The tracks inserted here give three: Jazz, Pop and Rock.
constexpr const char *kGenresSql = "SELECT DISTINCT j.value FROM tracks t, "
                                   "json_each(t.genres_json) j WHERE j.value != '' "
                                   "ORDER BY j.value COLLATE NOCASE ASC";
// The station's settings row, from a table of the same shape beside the tracks.
constexpr const char *kSettingSql = "SELECT value FROM settings WHERE key=?1";
// The values are the benchmark arguments and also index kReads, so the order of both must change
// together.
enum Read { kReadStats, kReadWord, kReadPrefix, kReadMiss, kReadGenres, kReadSetting };
// Statistics, genres and setting run statements of their own, so their entries are empty. "quartz"
// is in none of the inserted tracks and gives the miss.
constexpr Query kReads[] = {{nullptr, nullptr},  {"love", nullptr},  {"lo*", nullptr},
                            {"quartz", nullptr}, {nullptr, nullptr}, {nullptr, nullptr}};

// Steps `sql` to its end (see step_rows); gives the rows.
size_t raw_rows(sqlite3 *db, const char *sql, const char *bind = nullptr) {
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    // Only the settings statement has a placeholder; the others are run without a value.
    if (bind)
        sqlite3_bind_text(s, 1, bind, -1, SQLITE_TRANSIENT);
    return step_rows(s);
}

void BM_RawReads(benchmark::State &state) {
    const auto n = state.range(0);
    sqlite3 *raw = lib().raw;
    for (auto _ : state) {
        if (n == kReadStats)
            benchmark::DoNotOptimize(raw_rows(raw, kStats));
        else if (n == kReadGenres)
            benchmark::DoNotOptimize(raw_rows(raw, kGenresSql));
        else if (n == kReadSetting)
            benchmark::DoNotOptimize(raw_rows(raw, kSettingSql, "app_settings"));
        else
            benchmark::DoNotOptimize(raw_query(raw, kReads[n], 200, "rank ASC, t.id ASC"));
    }
}
BENCHMARK(BM_RawReads)->DenseRange(0, 5);

void BM_LibraryReads(benchmark::State &state) {
    const auto n = state.range(0);
    auto &db = *lib().db;
    auto f = filter_of(kReads[n], 200);
    f.limit.reset(); // search_library sends the query alone
    for (auto _ : state) {
        if (n == kReadStats)
            benchmark::DoNotOptimize(db.stats());
        else
            benchmark::DoNotOptimize(db.query_tracks(f));
    }
}
// Stops at kReadMiss: the genres and the settings lookup are measured in BM_RawReads alone.
BENCHMARK(BM_LibraryReads)->DenseRange(0, 3);

} // namespace
