// Playout log, against the sqlite3 shell on the same file in the same run:
//   the CSV report of 100,000 rows (ours: search + text) vs `sqlite3 -csv` printing the same
//     columns; the rows of both are parsed back and compared once (counter rows_equal = 1).
//   a search with query and both bounds on 200,000 rows (ours, bound parameters) vs the same
//     statement with literal values, in the sqlite3 shell and through the C API in process.
// Real time throughout: the shell runs as a child process.
#include "app/commands/playout_log_ops.hpp"
#include "db/station_db.hpp"
#include "db/station_store.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. run_capture passes it on so that the child gets
// this process's environment.
extern char **environ;

namespace {

using namespace zorvi;
namespace fs = std::filesystem;

constexpr std::int64_t kBase = 1767225600; // 2026-01-01T00:00:00Z

// tm_year counts from 1900 and tm_mon from 0, hence the two corrections. Every field is
// zero-padded to a fixed width, so comparing two results as text also compares them as times,
// which the timestamp bounds in the searches rely on. For example, kBase + 30 gives
// 2026-01-01T00:00:30.000Z.
std::string iso(std::int64_t secs) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// A station database with `rows` playout rows, one every 30 s from kBase; every 97th title
// needs quoting in the report.
struct LogFile {
    fs::path dir;
    fs::path file;
    std::shared_ptr<db::StationStore> store = std::make_shared<db::StationStore>();

    explicit LogFile(int rows) {
        // mkdtemp writes the real name over the X's, so it needs a writable buffer, and templ
        // holds the created folder's name afterwards.
        std::string templ = (fs::temp_directory_path() / "zorvi-bench-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            std::abort();
        dir = templ;
        file = dir / "zorvi.db";
        // Has to come before the raw connection is used: the inserts below expect playout_log to
        // exist already, and nothing here creates it.
        auto opened = db::StationDb::open(dir);
        if (!opened)
            std::abort();
        sqlite3 *raw = nullptr;
        if (sqlite3_open(file.c_str(), &raw) != SQLITE_OK)
            std::abort();
        // One transaction around all the inserts; otherwise SQLite would commit each row
        // separately and the setup would be far slower.
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(raw,
                           "INSERT INTO playout_log (entry_id, timestamp_utc, title, artist, "
                           "album, duration_secs, deck, path, played_at_unix_secs) VALUES "
                           "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                           -1, &stmt, nullptr);
        for (int i = 0; i < rows; ++i) {
            std::int64_t secs = kBase + std::int64_t(i) * 30;
            std::string id = fmt::format("e{}", i), ts = iso(secs);
            std::string title = i % 97 == 0 ? fmt::format("Song {}, \"live\"", i)
                                            : fmt::format("Song number {}", i);
            // The number stops at 49, so the search text "Artist 7" matches artist 7 alone and
            // never an "Artist 70". Rows 7, 57, 107 and so on carry it.
            std::string artist = fmt::format("Artist {}", i % 50);
            std::string album = fmt::format("Album {}", i % 400);
            std::string path = fmt::format("/music/library/{}/{}.flac", i % 50, i);
            // The array order must follow placeholders ?1 to ?5, since the loop binds element c to
            // c + 1.
            const std::string *texts[] = {&id, &ts, &title, &artist, &album};
            for (int c = 0; c < 5; ++c)
                sqlite3_bind_text(stmt, c + 1, texts[c]->c_str(), -1, SQLITE_TRANSIENT);
            // Two decimals make the one-decimal rounding of the report matter: 180.37 has to come
            // out as 180.4.
            sqlite3_bind_double(stmt, 6, 180.37 + i % 120);
            // SQLITE_STATIC makes no copy, which suits literals. The strings built in this loop
            // die with each pass, so they are bound as SQLITE_TRANSIENT.
            sqlite3_bind_text(stmt, 7, i % 2 ? "A" : "B", -1, SQLITE_STATIC);
            sqlite3_bind_text(stmt, 8, path.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(stmt, 9, secs);
            sqlite3_step(stmt);
            // A stepped statement must be reset before it can be bound again. Old bindings survive
            // the reset, but each pass overwrites all nine.
            sqlite3_reset(stmt);
        }
        // Finalized before the close, because sqlite3_close refuses a connection that still has
        // open statements.
        sqlite3_finalize(stmt);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        // Attached only after the commit and the close of the raw connection, so readers of the
        // store start from the full set of rows.
        store->attach(*opened);
    }
    ~LogFile() {
        // Lets go of the store before its files are deleted. The error_code form below keeps a
        // failed delete from throwing out of the destructor.
        store.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Built on the first call and kept until exit, so both export benchmarks read the same file. They
// call it before their loops, which keeps the build out of the timing. The row count must match
// the 100000 given to SetItemsProcessed.
LogFile &export_file() {
    static LogFile f(100000);
    return f;
}
// Shared in the same way by the three search benchmarks. Its 200,000 rows put the kFrom and kTo
// bounds at one quarter and three quarters of the log.
LogFile &search_file() {
    static LogFile f(200000);
    return f;
}

// Runs argv and gives its standard output.
std::string run_capture(const std::vector<std::string> &args) {
    // A failed pipe or spawn gives an empty string. The child's exit status is collected but not
    // reported to the caller.
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // These pointers refer to the strings in args, which must stay unchanged until the spawn
    // returns. The list has to end with a null pointer.
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Finds the program through PATH and returns an error number directly, so 0 means the child
    // was started.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own write end before reading; while it stays open the pipe still
    // has a writer, and read would never report the end.
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[65536];
        ssize_t n;
        // Reads to the end before waiting. With the order reversed, a child whose output exceeds
        // the pipe's capacity would block on writing while the parent blocked in waitpid.
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return out;
}

// Rows of a CSV text (quoted fields with doubled quotes; LF or CRLF line ends).
std::vector<std::vector<std::string>> parse_csv(const std::string &text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    // Inside quotes, commas and line ends are plain text. A row is stored only when its line end
    // is seen, so the input must end with one for its last row to count.
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // Must be tested before the closing quote: "Song 97, ""live""" has to become one
            // field, Song 97, "live", with each doubled quote giving one character.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            // A moved-from string has no guaranteed content, so it is cleared before the next
            // field is built.
            field.clear();
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            if (c == '\r')
                ++i;
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

// Rows are compared position by position, so the columns, the one-decimal duration and the
// newest-first order must stay the same as in the report.
const char *kCliExport =
    "select timestamp_utc,deck,title,artist,album,printf('%.1f',duration_secs) "
    "from playout_log order by rowid desc";

void BM_ExportCsv100k(benchmark::State &state) {
    LogFile &f = export_file();
    std::string csv;
    for (auto _ : state) {
        csv = app::commands::export_playout_csv(*f.store, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(csv.data());
    }
    // Parsing and comparing happen after the loop, on the last report produced, so they add
    // nothing to the measured time.
    auto ours = parse_csv(csv);
    auto theirs = parse_csv(run_capture({"sqlite3", "-csv", f.file.string(), kCliExport}));
    // Our report has one extra leading line, the header, which is skipped. The size test comes
    // first and keeps std::equal from running past the end of ours.
    bool equal = ours.size() == theirs.size() + 1 &&
                 std::equal(theirs.begin(), theirs.end(), ours.begin() + 1);
    state.counters["rows_equal"] = equal ? 1 : 0;
    state.counters["bytes"] = static_cast<double>(csv.size());
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ExportCsv100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration includes starting the shell and passing its whole output through the pipe, not
// just the query.
void BM_Sqlite3CliCsv100k(benchmark::State &state) {
    LogFile &f = export_file();
    for (auto _ : state) {
        std::string out = run_capture({"sqlite3", "-csv", f.file.string(), kCliExport});
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Sqlite3CliCsv100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The middle half of the log, artists "Artist 7": a match every 50 rows.
const std::string kFrom = iso(kBase + 50000 * 30), kTo = iso(kBase + 150000 * 30);
// The bounds take in rows 50,000 to 150,000, of which 2000 match, from 50,007 to 149,957. The
// limit keeps the newest 200, down to row 140,007.
std::string literal_search_sql() {
    return fmt::format("SELECT entry_id, timestamp_utc, title, artist, album, duration_secs, deck, "
                       "path, played_at_unix_secs FROM playout_log WHERE 1=1 AND timestamp_utc >= "
                       "'{}' AND timestamp_utc <= '{}' AND (title LIKE '%Artist 7%' OR artist LIKE "
                       "'%Artist 7%' OR album LIKE '%Artist 7%') ORDER BY rowid DESC LIMIT 200",
                       kFrom, kTo);
}

// The limit, text and bounds repeat those of literal_search_sql, so the "rows" counters of this
// and the C API run can be compared.
void BM_SearchQueryBounds200k(benchmark::State &state) {
    LogFile &f = search_file();
    const std::optional<std::string> query = "Artist 7", from = kFrom, to = kTo;
    size_t n = 0;
    for (auto _ : state) {
        auto rows = app::commands::search_playout_log(*f.store, 200, query, from, to);
        n = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = static_cast<double>(n);
}
BENCHMARK(BM_SearchQueryBounds200k)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LiteralSearchCApi200k(benchmark::State &state) {
    LogFile &f = search_file();
    sqlite3 *raw = nullptr;
    sqlite3_open_v2(f.file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::string sql = literal_search_sql();
    size_t n = 0;
    for (auto _ : state) {
        sqlite3_stmt *stmt = nullptr;
        // Prepared inside the loop, so every iteration pays for parsing and planning the SQL as
        // well as running it.
        sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr);
        n = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // Read the columns as a listing would.
            for (int c = 0; c < 9; ++c)
                benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
            ++n;
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(raw);
    state.counters["rows"] = static_cast<double>(n);
}
BENCHMARK(BM_LiteralSearchCApi200k)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LiteralSearchCli200k(benchmark::State &state) {
    LogFile &f = search_file();
    const std::string sql = literal_search_sql();
    for (auto _ : state) {
        std::string out = run_capture({"sqlite3", f.file.string(), sql});
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LiteralSearchCli200k)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
