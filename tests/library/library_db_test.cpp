/*
 * Exercises the track library against a real SQLite file in a temporary folder. Most tests seed
 * rows through a second raw connection, call the library, and compare titles, counts or errors;
 * where the stored form matters they read it back through the raw connection. They go from opening
 * and row mapping through filtered queries, the text index, statistics and edits to moving paths
 * and finding missing files. Both connections stay open on the same file, so the library has to
 * see what the other one commits and must not hold up its checkpoints.
 */
#include "library/library_db.hpp"

#include "db/sqlite.hpp"
#include "platform/log.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace zorvi::library {
namespace {

namespace fs = std::filesystem;
using records::TrackFilter;
using records::TrackMetadataUpdate;

// A library in a fresh folder plus a second raw connection for seeding and checking.
struct Lib {
    test::TempDir dir{"zorvi-library"};
    std::string path = (dir.path() / "zorvi" / "library.db").string();
    // The zorvi folder does not exist yet at this point; opening the library has to create it
    // along with the file.
    LibraryDb db = LibraryDb::open(path).value();
    // Has to stay declared after db: members are initialized in declaration order, and without
    // SQLITE_OPEN_CREATE this open needs the file to exist already.
    db::Connection raw = db::Connection::open(path, SQLITE_OPEN_READWRITE).value();

    // Returns void because ASSERT_TRUE needs that. A failure here leaves only this helper, so the
    // calling test goes on.
    void exec(const std::string &sql) {
        auto r = raw.exec_batch(sql);
        ASSERT_TRUE(r) << r.error().message << " in " << sql;
    }
    // Reads the first column of the first row. A value that cannot be read as text comes back as
    // its error message in angle brackets, so the comparison in the test fails and shows the
    // cause.
    std::string text(const std::string &sql) {
        auto s = raw.prepare(sql).value();
        EXPECT_TRUE(s.next_row().value()) << sql;
        auto t = s.text(0);
        return t ? *t : "<" + t.error().message + ">";
    }
    // Gives -1 when the value cannot be read as an integer, which none of the expected numbers
    // here equals.
    std::int64_t number(const std::string &sql) {
        auto s = raw.prepare(sql).value();
        EXPECT_TRUE(s.next_row().value()) << sql;
        return s.i64(0).value_or(-1);
    }
    // Rows: path, title, artist, album, genres, duration, added_at.
    void add(const std::string &path, const std::string &title, const std::string &artist = "NULL",
             const std::string &genres = "[]", double duration = 60.0, std::int64_t added_at = 0) {
        // The values are pasted in without escaping. The artist is an SQL expression, so callers
        // pass 'Ann' with its quotes or a bare NULL, and an apostrophe inside genres has to be
        // doubled.
        exec("INSERT INTO tracks (path, title, artist, genres_json, duration_secs, added_at) "
             "VALUES ('" +
             path + "', '" + title + "', " + artist + ", '" + genres + "', " +
             std::to_string(duration) + ", " + std::to_string(added_at) + ")");
    }
};

// Turns a failed query into a single bracketed entry, so that comparing it with the expected
// titles fails and prints the error instead of stopping the test.
std::vector<std::string> titles(const Result<std::vector<records::Track>> &tracks) {
    std::vector<std::string> out;
    if (!tracks)
        return {"<" + tracks.error().message + ">"};
    for (const auto &t : *tracks)
        out.push_back(t.title);
    return out;
}

TEST(LibraryDbOpen, CreatesFoldersSchemaAndPrivateFileAndReopens) {
    Lib lib;
    EXPECT_EQ(lib.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(lib.number("SELECT COUNT(*) FROM pragma_table_info('tracks')"), 19);
    EXPECT_EQ(lib.number("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE "
                         "'idx_tracks_%'"),
              3);
    EXPECT_EQ(lib.number("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name IN "
                         "('tracks_ai','tracks_ad','tracks_au')"),
              3);
    EXPECT_EQ(lib.number("SELECT COUNT(*) FROM sqlite_master WHERE name='tracks_fts'"), 1);
    // The two side files are present because the database is in WAL mode with connections still
    // open. The log holds track data as well, so the owner-only mode has to cover more than the
    // main file.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        ASSERT_EQ(::stat((lib.path + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
    struct stat folder {};
    ASSERT_EQ(::stat((lib.dir.path() / "zorvi").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    lib.add("/m/a.mp3", "Alpha");
    // Opens the same file while the first library is still open: the schema step must accept
    // tables that already exist and keep their rows.
    auto again = LibraryDb::open(lib.path);
    ASSERT_TRUE(again) << again.error().message;
    auto found = again->track_by_path("/m/a.mp3");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->title, "Alpha");
}

TEST(LibraryDbOpen, OldFileGainsPeaksColumnAndADirectoryFails) {
    test::TempDir dir("zorvi-library");
    const std::string path = (dir.path() / "library.db").string();
    {
        // The scope closes this connection before the library opens the file.
        auto raw = db::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
        // This table has 18 columns, one fewer than the 19 of a fresh library. The absent one is
        // waveform_peaks_json, which opening must add with [] as the value for rows already there.
        ASSERT_TRUE(raw.exec_batch(
            "CREATE TABLE tracks (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL "
            "UNIQUE, title TEXT NOT NULL DEFAULT '', artist TEXT, album TEXT, genres_json TEXT "
            "NOT NULL DEFAULT '[]', year INTEGER, duration_secs REAL NOT NULL DEFAULT 0, "
            "sample_rate INTEGER NOT NULL DEFAULT 44100, channels INTEGER NOT NULL DEFAULT 2, "
            "added_at INTEGER NOT NULL DEFAULT 0, bpm REAL, musical_key TEXT, loudness_lufs "
            "REAL, energy INTEGER, mood_tags_json TEXT NOT NULL DEFAULT '[]', explicit INTEGER "
            "NOT NULL DEFAULT 0, custom_tags_json TEXT NOT NULL DEFAULT '[]');"
            "INSERT INTO tracks (path, title) VALUES ('/old.mp3', 'Old');"));
    }
    auto lib = LibraryDb::open(path);
    ASSERT_TRUE(lib) << lib.error().message;
    auto t = lib->track_by_path("/old.mp3");
    ASSERT_TRUE(t && *t);
    EXPECT_EQ((*t)->waveform_peaks_json, "[]");
    // The old row is in the index only after the triggers see it; new rows are found at once.
    NewTrackRow row;
    row.path = "/new.mp3";
    row.title = "Fresh";
    ASSERT_TRUE(lib->insert_scanned(row));
    TrackFilter f;
    f.query = "Fresh";
    EXPECT_EQ(titles(lib->query_tracks(f)), std::vector<std::string>{"Fresh"});

    // A folder at the database path cannot be opened as a file, so the result must be an error.
    fs::create_directories(dir.path() / "dir.db");
    EXPECT_FALSE(LibraryDb::open((dir.path() / "dir.db").string()));
}

TEST(LibraryDbRows, MapsNullsStrictlyAndAcceptsIntegersInRealColumns) {
    Lib lib;
    // Duration, bpm and loudness are given as whole numbers; reading them as floating point must
    // yield 180.0, 120.0 and -9.0 rather than refuse the type.
    lib.exec("INSERT INTO tracks (path, title, duration_secs, bpm, loudness_lufs, year, energy) "
             "VALUES ('/m/int.mp3', 'Int', 180, 120, -9, 1999, 5)");
    auto t = lib.db.track_by_path("/m/int.mp3");
    ASSERT_TRUE(t && *t) << (t ? "" : t.error().message);
    EXPECT_EQ((*t)->duration_secs, 180.0);
    EXPECT_EQ((*t)->bpm, 120.0f);
    EXPECT_EQ((*t)->loudness_lufs, -9.0);
    EXPECT_EQ((*t)->year, 1999u);
    EXPECT_EQ((*t)->energy, 5);
    EXPECT_FALSE((*t)->artist);
    EXPECT_FALSE((*t)->musical_key);

    // An unknown path is a success that holds no track, in contrast to the unreadable row at the
    // end of this test, which is an error.
    EXPECT_FALSE(lib.db.track_by_path("/m/unknown.mp3").value().has_value());
    // The identity of a path is its bytes: case and backslashes are not folded.
    lib.add("/m/AC\\DC.mp3", "Back");
    EXPECT_TRUE(lib.db.track_by_path("/m/AC\\DC.mp3").value().has_value());
    EXPECT_FALSE(lib.db.track_by_path("/m/AC/DC.mp3").value().has_value());
    EXPECT_FALSE(lib.db.track_by_path("/M/int.mp3").value().has_value());

    // SQLite keeps text that does not look like a number as text even in an integer column. The
    // row mapping must report that instead of reading the year as 0 or as absent.
    lib.exec("INSERT INTO tracks (path, title, year) VALUES ('/m/bad.mp3', 'Bad', 'nineteen')");
    EXPECT_FALSE(lib.db.track_by_path("/m/bad.mp3"));
}

TEST(LibraryDbQuery, ListsPagesSortsAndFilters) {
    Lib lib;
    // The doubled apostrophes exist only in the SQL literal; the stored genre is Rock 'n' Roll.
    // The four rows are chosen so that title, artist, duration and added_at each give a different
    // order.
    lib.add("/m/1.mp3", "delta", "'Zed'", R"(["Rock ''n'' Roll"])", 100, 3);
    lib.add("/m/2.mp3", "Alpha", "'ann'", R"(["Rock","","Jazz"])", 200, 1);
    lib.add("/m/3.mp3", "charlie", "'Bob'", R"(["Pop"])", 300, 2);
    lib.add("/m/4.mp3", "Bravo", "NULL", R"(["pop","Ro\"ck"])", 50, 4);

    struct Case {
        const char *name;
        TrackFilter filter;
        std::vector<std::string> want;
    };
    // Starts from a default filter and lets the case set only the fields it is about.
    auto f = [](auto fill) {
        TrackFilter x;
        fill(x);
        return x;
    };
    const std::vector<std::string> by_title = {"Alpha", "Bravo", "charlie", "delta"};
    // An unrecognized sort such as Duration falls back to title order. Sorting by added_at uses
    // the values 4, 3, 2, 1 and so gives Bravo, delta, charlie, Alpha. In the search with a genre
    // condition, the only Pop row is charlie, which has no word starting with r, so the empty
    // result shows that both conditions must hold.
    std::vector<Case> cases = {
        {"empty filter: title, any case", {}, by_title},
        {"blank query is the plain list", f([](auto &x) { x.query = "  \t"; }), by_title},
        {"limit 0", f([](auto &x) { x.limit = 0; }), {}},
        {"limit -1 is the default", f([](auto &x) { x.limit = -1; }), by_title},
        {"offset -5 is 0", f([](auto &x) { x.offset = -5; }), by_title},
        {"offset and limit", f([](auto &x) { x.offset = 1, x.limit = 2; }), {"Bravo", "charlie"}},
        {"offset past the end", f([](auto &x) { x.offset = 10; }), {}},
        {"sort artist (NULL first)",
         f([](auto &x) { x.sort = "artist"; }),
         {"Bravo", "Alpha", "charlie", "delta"}},
        {"sort added_at newest first",
         f([](auto &x) { x.sort = "added_at"; }),
         {"Bravo", "delta", "charlie", "Alpha"}},
        {"sort is case-sensitive", f([](auto &x) { x.sort = "Duration"; }), by_title},
        {"sort duration",
         f([](auto &x) { x.sort = "duration"; }),
         {"Bravo", "delta", "Alpha", "charlie"}},
        {"genre with apostrophe", f([](auto &x) { x.genre = "Rock 'n' Roll"; }), {"delta"}},
        {"genre with a quote", f([](auto &x) { x.genre = "Ro\"ck"; }), {"Bravo"}},
        {"genre case matters", f([](auto &x) { x.genre = "rock"; }), {}},
        {"empty genre is a genre", f([](auto &x) { x.genre = ""; }), {"Alpha"}},
        {"duration bounds inclusive",
         f([](auto &x) { x.duration_min = 100, x.duration_max = 200; }),
         {"Alpha", "delta"}},
        {"min above max", f([](auto &x) { x.duration_min = 300, x.duration_max = 100; }), {}},
        {"bpm bounds change nothing", f([](auto &x) { x.bpm_min = 500, x.bpm_max = 1; }), by_title},
        {"text search ignores sort",
         f([](auto &x) { x.query = "bob", x.sort = "artist"; }),
         {"charlie"}},
        {"search with a genre condition", f([](auto &x) { x.query = "r*", x.genre = "Pop"; }), {}},
        {"search finds a track without artist", f([](auto &x) { x.query = "bravo"; }), {"Bravo"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(titles(lib.db.query_tracks(c.filter)), c.want) << c.name;

    TrackFilter bad;
    // The query text is read as full-text syntax, as the r* case above shows, so an unclosed quote
    // is a syntax error. It must reach the caller and not look like a search without matches.
    bad.query = "\"abc";
    auto r = lib.db.query_tracks(bad);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("unterminated string"), std::string::npos)
        << r.error().message;
}

TEST(LibraryDbQuery, PrefixesTagMatchAndDescendingCountLikeTheUnpagedList) {
    Lib lib;
    lib.add("/m/rock/a.mp3", "Alpha", "'Ann'", R"(["Rock"])");
    lib.add("/m/rock2/b.mp3", "Bravo", "'Bob'", R"(["Pop"])");
    lib.add("/m/jazz/c.mp3", "Charlie", "'Ann'", R"(["Jazz","Rock"])");
    // The percent sign and underscore are wildcards in SQL LIKE. With LIKE matching, the prefix
    // /m/1% would find this row, but the case below expects nothing.
    lib.add("/m/100%_x/d.mp3", "Delta", "'Cy'", R"([])");
    lib.add("/n/e.mp3", "Echo", "'Ann'", R"(["rock"])");

    struct Case {
        const char *name;
        TrackFilter filter;
        std::vector<std::string> want;
    };
    auto f = [](auto fill) {
        TrackFilter x;
        fill(x);
        return x;
    };
    using Paths = std::vector<std::string>;
    // Pairs a genre with paths that count as tagged even when their own genres do not contain it.
    auto tag = [](std::string genre, Paths paths) {
        return records::TrackTagMatch{std::move(genre), std::move(paths)};
    };
    // A prefix is compared as plain text, so /m/rock also takes in /m/rock2/b.mp3; ending it with
    // a slash limits it to one folder. In descending artist order, Cy and Bob come first, then the
    // three Ann rows with ids 5, 3, 1: Echo, Charlie, Alpha. The id tie-break therefore turns
    // around together with the sort column.
    std::vector<Case> cases = {
        {"no prefixes match nothing", f([](auto &x) { x.path_prefixes = Paths{}; }), {}},
        {"one prefix is plain text",
         f([](auto &x) { x.path_prefixes = Paths{"/m/rock"}; }),
         {"Alpha", "Bravo"}},
        {"two prefixes",
         f([](auto &x) {
             x.path_prefixes = Paths{"/m/jazz/", "/n/"};
         }),
         {"Charlie", "Echo"}},
        {"wildcard characters are literal",
         f([](auto &x) { x.path_prefixes = Paths{"/m/1%"}; }),
         {}},
        {"percent and underscore in a real prefix",
         f([](auto &x) { x.path_prefixes = Paths{"/m/100%_x/"}; }),
         {"Delta"}},
        {"prefix case matters", f([](auto &x) { x.path_prefixes = Paths{"/M/"}; }), {}},
        {"tag: the genre exactly or a tagged path",
         f([&](auto &x) { x.tag_match = tag("Rock", {"/m/100%_x/d.mp3"}); }),
         {"Alpha", "Charlie", "Delta"}},
        {"tag without paths", f([&](auto &x) { x.tag_match = tag("Pop", {}); }), {"Bravo"}},
        {"tag and prefixes together",
         f([&](auto &x) {
             // The tag alone gives Alpha and Charlie, and the prefix alone gives Charlie, so the
             // expected result is the overlap and not the union.
             x.tag_match = tag("Rock", {});
             x.path_prefixes = Paths{"/m/jazz/"};
         }),
         {"Charlie"}},
        {"descending title",
         f([](auto &x) { x.descending = true; }),
         {"Echo", "Delta", "Charlie", "Bravo", "Alpha"}},
        {"descending artist, ties by id reversed",
         f([](auto &x) { x.sort = "artist", x.descending = true; }),
         {"Delta", "Bravo", "Echo", "Charlie", "Alpha"}},
        {"descending false is the plain order",
         f([](auto &x) { x.descending = false, x.sort = "artist"; }),
         {"Alpha", "Charlie", "Echo", "Bravo", "Delta"}},
        {"search reversed with descending",
         f([](auto &x) { x.query = "ann", x.descending = true; }),
         {"Echo", "Charlie", "Alpha"}},
        {"search in a category",
         f([](auto &x) { x.query = "ann", x.path_prefixes = Paths{"/n/"}; }),
         {"Echo"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(titles(lib.db.query_tracks(c.filter)), c.want) << c.name;
        // Sort, limit and offset never change the count.
        auto paged = c.filter;
        // A count taken over the paged rows could be at most 1 with this limit, so cases that
        // expect two or more tracks would expose it.
        paged.limit = 1;
        paged.offset = 1;
        paged.sort = "duration";
        auto n = lib.db.count_tracks(paged);
        ASSERT_TRUE(n) << c.name << ": " << n.error().message;
        EXPECT_EQ(*n, static_cast<std::int64_t>(c.want.size())) << c.name;
    }

    TrackFilter ascending;
    ascending.query = "ann";
    auto forward = titles(lib.db.query_tracks(ascending));
    // The descending search has to be the exact mirror of the ascending one, including the order
    // of equally ranked matches.
    std::reverse(forward.begin(), forward.end());
    ascending.descending = true;
    EXPECT_EQ(titles(lib.db.query_tracks(ascending)), forward);

    TrackFilter bad;
    bad.query = "\"abc";
    // Counting must report the same syntax error as listing does, not a count of zero.
    auto r = lib.db.count_tracks(bad);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("unterminated string"), std::string::npos);
}

TEST(LibraryDbQuery, PagesOfEqualTitlesGiveEveryIdOnce) {
    Lib lib;
    // Generates 1000 rows that differ only in path and id. Every sort key used below is equal
    // across them, so only the id tie-break can keep pages from repeating or losing rows.
    lib.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 1000) "
             "INSERT INTO tracks (path, title, artist, duration_secs) "
             "SELECT '/m/' || i, 'Same', 'Same', 60 FROM n");
    for (const char *sort : {"title", "artist", "duration"})
        for (bool desc : {false, true}) {
            std::set<std::int64_t> seen;
            // The start value lies beyond the ids in either direction, so the first comparison
            // holds. It is set outside the page loop so that the order is also checked from the
            // last row of one page to the first of the next.
            std::int64_t previous = desc ? INT64_MAX : 0;
            for (std::int64_t offset = 0; offset < 1000; offset += 100) {
                TrackFilter f;
                f.sort = sort;
                f.descending = desc;
                f.offset = offset;
                f.limit = 100;
                auto page = lib.db.query_tracks(f);
                ASSERT_TRUE(page) << page.error().message;
                // Stops at a short page, since the later order checks would say little about why
                // rows were lost.
                ASSERT_EQ(page->size(), 100u) << sort << " at " << offset;
                for (const auto &t : *page) {
                    EXPECT_TRUE(seen.insert(t.id).second) << sort << " repeats " << t.id;
                    EXPECT_TRUE(desc ? t.id < previous : t.id > previous) << sort;
                    previous = t.id;
                }
            }
            EXPECT_EQ(seen.size(), 1000u) << sort << (desc ? " descending" : "");
        }
}

TEST(LibraryDbQuery, CapsTheListAtAThousand) {
    Lib lib;
    // More rows than the cap, so that a result of 1000 for a limit of 5000 comes from the cap and
    // not from the table running out.
    lib.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 1200) "
             "INSERT INTO tracks (path, title) SELECT '/m/' || i, 't' || i FROM n");
    struct Case {
        // No limit and -1 both give the default of 200; 1000 is the largest limit that is honoured
        // in full.
        std::optional<std::int64_t> limit;
        size_t want;
    } cases[] = {{std::nullopt, 200}, {5000, 1000}, {-1, 200}, {1000, 1000}};
    for (const auto &c : cases) {
        TrackFilter f;
        f.limit = c.limit;
        EXPECT_EQ(lib.db.query_tracks(f).value().size(), c.want);
    }
}

TEST(LibraryDbIndex, FollowsInsertUpdateAndDelete) {
    Lib lib;
    lib.add("/m/a.mp3", "Morning", "'Ann'");
    // Searches by word through the library, so the result depends on the text index having
    // followed the last change.
    auto find = [&](const char *q) {
        TrackFilter f;
        f.query = q;
        return titles(lib.db.query_tracks(f));
    };
    EXPECT_EQ(find("ann"), std::vector<std::string>{"Morning"});
    auto id = lib.number("SELECT id FROM tracks");
    TrackMetadataUpdate u;
    u.artist = "Zed";
    u.title = "Evening";
    ASSERT_TRUE(lib.db.update_track(id, u).value());
    // The old artist and title must be gone from the index, not merely joined by the new ones;
    // otherwise the track would still be found under words it no longer has.
    EXPECT_TRUE(find("ann").empty());
    EXPECT_TRUE(find("morning").empty());
    EXPECT_EQ(find("zed"), std::vector<std::string>{"Evening"});
    // This is an FTS5 command and not a new row: it makes the index check itself, and the
    // statement fails if damage is found. It runs again after the delete.
    lib.exec("INSERT INTO tracks_fts(tracks_fts) VALUES('integrity-check')");
    ASSERT_TRUE(lib.db.delete_track("/m/a.mp3").value());
    EXPECT_TRUE(find("zed").empty());
    lib.exec("INSERT INTO tracks_fts(tracks_fts) VALUES('integrity-check')");
    // Deleting a path that is no longer there is a success that reports false, not an error.
    EXPECT_FALSE(lib.db.delete_track("/m/a.mp3").value());
}

TEST(LibraryDbReads, GenresAndStats) {
    Lib lib;
    EXPECT_EQ(lib.db.stats().value().track_count, 0);
    // An SQL SUM over no rows is NULL, so an empty library needs its total to come out as 0.0
    // rather than as a failed read.
    EXPECT_EQ(lib.db.stats().value().total_duration_secs, 0.0);
    lib.add("/m/1.mp3", "a", "'X'", R"(["Rock","","Jazz"])", 10);
    lib.add("/m/2.mp3", "b", "'X'", R"(["Pop"])", 20);
    lib.add("/m/3.mp3", "c", "NULL", R"(["Pop"])", 30.5);
    // The number 5 in this list and the empty string in the first row are both absent from the
    // expected genres, leaving Jazz, Pop, pop and Rock.
    lib.add("/m/4.mp3", "d", "''", R"(["pop",5])", 0);
    auto g = lib.db.genres();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->size(), 4u);
    EXPECT_EQ((*g)[0], "Jazz");
    // Pop and pop are separate genres that tie when case is ignored in sorting, so either order is
    // accepted.
    EXPECT_TRUE(((*g)[1] == "Pop" && (*g)[2] == "pop") || ((*g)[1] == "pop" && (*g)[2] == "Pop"));
    EXPECT_EQ((*g)[3], "Rock");

    auto s = lib.db.stats().value();
    EXPECT_EQ(s.track_count, 4);
    EXPECT_DOUBLE_EQ(s.total_duration_secs, 60.5);
    EXPECT_EQ(s.unique_artists, 2); // "X" and "", NULL not counted
    EXPECT_EQ(s.unique_albums, 0);
}

// The figures equal the plain whole-table aggregate on names that are missing, repeated, empty
// or differ only in case (which count apart).
TEST(LibraryDbReads, StatsCountNamesLikeTheWholeTableAggregate) {
    Lib lib;
    // The durations are exact binary fractions that add up to 32.25, which is why the total can be
    // compared without a tolerance.
    lib.exec("INSERT INTO tracks (path, artist, album, duration_secs) VALUES "
             "('/m/1', 'Ann', 'One', 1.5), ('/m/2', 'ann', 'One', 2.25), ('/m/3', 'Ann', NULL, 0),"
             "('/m/4', NULL, 'one', 4), ('/m/5', '', '', 0.5), ('/m/6', 'ANN ', 'Two', 8),"
             "('/m/7', NULL, NULL, 16)");
    auto s = lib.db.stats().value();
    EXPECT_EQ(s.track_count, 7);
    EXPECT_EQ(s.total_duration_secs, 32.25);
    EXPECT_EQ(s.unique_artists, 4); // Ann, ann, "", "ANN "
    EXPECT_EQ(s.unique_albums, 4);  // One, one, "", Two
    // Compares with SQL's own distinct count as well, which skips NULL but counts the empty string
    // as a name.
    EXPECT_EQ(s.unique_artists, lib.number("SELECT COUNT(DISTINCT artist) FROM tracks"));
    EXPECT_EQ(s.unique_albums, lib.number("SELECT COUNT(DISTINCT album) FROM tracks"));
}

// Reads keep their statements between calls, never an open read: after each one another
// connection checkpoints the whole log, and the next read sees that connection's new row.
TEST(LibraryDbReads, KeptStatementsLeaveNoReadOpen) {
    Lib lib;
    lib.add("/m/1.mp3", "love song", "'X'", R"(["Rock"])");
    lib.add("/m/2.mp3", "other love", "'Y'", R"(["Pop"])");
    struct Read {
        const char *name;
        std::function<std::int64_t(const LibraryDb &)> count;
    };
    TrackFilter search;
    search.query = "love";
    // Both seeded tracks match the word, so the statement finishes its page with a match left
    // over. Unless it is reset, it would keep its read open.
    search.limit = 1; // stops before the last match
    const Read reads[] = {
        {"stats", [](const LibraryDb &db) { return db.stats().value().track_count; }},
        {"search",
         [&](const LibraryDb &db) { return std::int64_t(db.query_tracks(search)->size()); }},
        {"track_by_path",
         [](const LibraryDb &db) {
             return std::int64_t(db.track_by_path("/m/1.mp3")->has_value());
         }},
        {"genres", [](const LibraryDb &db) { return std::int64_t(db.genres()->size()); }},
    };
    int added = 2;
    for (const auto &read : reads) {
        SCOPED_TRACE(read.name);
        // The second round runs the same read again, this time on a statement that has already
        // been used once.
        for (int round = 0; round < 2; ++round) {
            EXPECT_GE(read.count(lib.db), 1);
            // A truncating checkpoint has to wait for readers of the log. The first column of its
            // result row is 1 if it was blocked and 0 if it completed.
            auto s = lib.raw.prepare("PRAGMA wal_checkpoint(TRUNCATE)").value();
            ASSERT_TRUE(s.first_row());
            EXPECT_EQ(s.i64(0).value(), 0) << "the checkpoint was blocked by a reader";
        }
        ++added;
        // Written by the raw connection; the count that follows would stay one behind if the
        // library were still reading from an older snapshot.
        lib.add("/m/" + std::to_string(added) + ".mp3", "love " + std::to_string(added));
        EXPECT_EQ(lib.db.stats().value().track_count, added);
    }
}

TEST(LibraryDbEdits, StoresEachFieldAndNumbersFragmentsInOrder) {
    Lib lib;
    lib.add("/m/a.mp3", "Old", "'Ann'");
    const auto id = lib.number("SELECT id FROM tracks");
    TrackMetadataUpdate all;
    // An empty string is a value to store, unlike a field left unset, which is not changed.
    all.title = "";
    all.artist = "Zed";
    all.album = "Al";
    all.genres = std::vector<std::string>{"Ro\"ck"};
    all.year = 2001;
    all.bpm = 128.7f;
    all.musical_key = "8A";
    all.energy = -3;
    all.mood_tags = std::vector<std::string>{};
    all.explicit_content = true;
    all.custom_tags = std::vector<std::string>{"a", "b"};
    ASSERT_TRUE(lib.db.update_track(id, all).value());
    // Joining the columns with separators shows whether a value landed in the wrong one. In SQL a
    // single NULL part makes the whole result NULL, so a field that was not stored fails the check
    // too.
    EXPECT_EQ(lib.text("SELECT title || '|' || artist || '|' || album || '|' || genres_json || '|' "
                       "|| year || '|' || musical_key || '|' || energy || '|' || mood_tags_json "
                       "|| '|' || explicit || '|' || custom_tags_json FROM tracks"),
              R"(|Zed|Al|["Ro\"ck"]|2001|8A|-3|[]|1|["a","b"])");
    // The tempo is a float widened to double when stored: 128.7f becomes about 128.69999695, so
    // comparing with 128.7 in SQL would be false.
    EXPECT_EQ(lib.number("SELECT bpm = 128.6999969482422 FROM tracks"), 1);
    auto genres = lib.db.genres().value();
    EXPECT_EQ(genres, std::vector<std::string>{"Ro\"ck"});

    TrackMetadataUpdate off;
    // False has to be written as 0 and not be mistaken for a field that was left out.
    off.explicit_content = false;
    ASSERT_TRUE(lib.db.update_track(id, off).value());
    EXPECT_EQ(lib.number("SELECT explicit FROM tracks"), 0);

    // An update that sets no field reports false even though the track exists, and so does a full
    // update for an id that does not.
    EXPECT_FALSE(lib.db.update_track(id, TrackMetadataUpdate{}).value());
    EXPECT_FALSE(lib.db.update_track(id + 100, all).value());
}

TEST(LibraryDbPeaks, StoresShortestFloatsAndListsTracksWithout) {
    Lib lib;
    lib.add("/m/a.mp3", "a");
    lib.add("/m/b.mp3", "b");
    lib.add("/m/c.mp3", "c");
    // An empty text has to count as having no peaks, just like the [] that new rows start with.
    lib.exec("UPDATE tracks SET waveform_peaks_json = '' WHERE path = '/m/c.mp3'");
    // JSON has no NaN, so that entry is written as null; whole values keep their decimal point, as
    // in 1.0.
    const float peaks[] = {0.5f, 1.0f, 0.0f, std::nanf("")};
    ASSERT_TRUE(lib.db.set_waveform_peaks("/m/a.mp3", peaks).value());
    EXPECT_EQ(lib.text("SELECT waveform_peaks_json FROM tracks WHERE path = '/m/a.mp3'"),
              "[0.5,1.0,0.0,null]");
    EXPECT_FALSE(lib.db.set_waveform_peaks("/m/none.mp3", peaks).value());
    auto without = lib.db.paths_without_peaks(500).value();
    std::sort(without.begin(), without.end());
    EXPECT_EQ(without, (std::vector<std::string>{"/m/b.mp3", "/m/c.mp3"}));
    // A limit of 0 gives an empty list rather than an unlimited one.
    EXPECT_TRUE(lib.db.paths_without_peaks(0).value().empty());
    // Storing an empty list succeeds but puts the track back among those without peaks, which
    // makes three.
    ASSERT_TRUE(lib.db.set_waveform_peaks("/m/a.mp3", {}).value());
    EXPECT_EQ(lib.db.paths_without_peaks(500).value().size(), 3u);
}

TEST(LibraryDbRelocation, MovesOneTrackOrAFolderAtComponentBoundaries) {
    Lib lib;
    // Music2 merely shares the leading letters and music differs in case, so both must stay put
    // when the Music folder is moved.
    for (const char *p : {"/t/Music/x.mp3", "/t/Music/sub/y.mp3", "/t/Music2/z.mp3",
                          "/t/music/w.mp3", "/t/Audio/y.mp3", "/t/Music/taken.mp3"})
        lib.add(p, "t");
    lib.add("/t/Audio/taken.mp3", "t");

    // The target path already belongs to another track, so the unique constraint rejects the move
    // and its message is passed on.
    auto r = lib.db.relocate_track("/t/Music/x.mp3", "/t/Audio/y.mp3");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("UNIQUE constraint failed: tracks.path"), std::string::npos);
    // Moving a track onto its own path counts as a match and does not collide with itself, while
    // an unknown source path gives false.
    EXPECT_TRUE(lib.db.relocate_track("/t/Music/x.mp3", "/t/Music/x.mp3").value());
    EXPECT_FALSE(lib.db.relocate_track("/t/none.mp3", "/t/other.mp3").value());

    {
        log::CaptureSink logs;
        // The trailing slash is accepted on one side only: /t/Music/sub/y.mp3 becomes
        // /t/Audio/sub/y.mp3, with no doubled or lost separator. That path is free, although
        // /t/Audio/y.mp3 exists.
        auto n = lib.db.relocate_folder("/t/Music/", "/t/Audio");
        ASSERT_TRUE(n) << n.error().message;
        EXPECT_EQ(*n, 2u); // x and sub/y; taken.mp3 collides and is skipped
        // The skipped track leaves one log record, so a collision is not silent even though the
        // call as a whole succeeds.
        EXPECT_EQ(logs.records().size(), 1u);
    }
    auto paths = [&] {
        std::vector<std::string> out;
        auto s = lib.raw.prepare("SELECT path FROM tracks ORDER BY path").value();
        while (s.next_row().value())
            out.push_back(s.text(0).value());
        return out;
    }();
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/t/Audio/sub/y.mp3", "/t/Audio/taken.mp3",
                                        "/t/Audio/x.mp3", "/t/Audio/y.mp3", "/t/Music/taken.mp3",
                                        "/t/Music2/z.mp3", "/t/music/w.mp3"}));
    // A folder without tracks is a success with a count of 0.
    EXPECT_EQ(lib.db.relocate_folder("/t/Nothing", "/t/Else").value(), 0u);
}

TEST(LibraryDbMaintenance, ListsMissingFilesAndChecksCandidateBinds) {
    Lib lib;
    const auto present = lib.dir.write_file("here.mp3", "x");
    lib.add(present.string(), "here");
    // Despite the plain name, the list holds just the tracks whose file is no longer on disk. The
    // one row so far has its file, so nothing is returned.
    EXPECT_TRUE(lib.db.all_paths().value().empty());
    const auto moved = lib.dir.write_file("moved.mp3", "x");
    lib.add(moved.string(), "moved");
    // Only the file is renamed. The row keeps the old path, which now points at nothing and is
    // therefore listed.
    fs::rename(moved, lib.dir.path() / "elsewhere.mp3");
    EXPECT_EQ(lib.db.all_paths().value(), std::vector<std::string>{moved.string()});

    const db::Param one[] = {db::Param::text("here")};
    // The condition text brings its own leading space and WHERE keyword, and the order text is an
    // SQL fragment as well; only the values are bound.
    auto c = lib.db.smart_candidates(" WHERE title = ?", one, "title COLLATE NOCASE ASC", 10);
    ASSERT_TRUE(c) << c.error().message;
    ASSERT_EQ(c->size(), 1u);
    EXPECT_EQ((*c)[0].path, present.string());
    EXPECT_EQ(lib.db.smart_candidates("", {}, "title", 10).value().size(), 2u);
    // The number of placeholders must equal the number of values. Here one value has no
    // placeholder, and in the next call a second placeholder has no value, which SQLite by itself
    // would treat as NULL.
    EXPECT_FALSE(lib.db.smart_candidates("", one, "title", 10));
    EXPECT_FALSE(lib.db.smart_candidates(" WHERE title = ? OR title = ?", one, "title", 10));
}

} // namespace
} // namespace zorvi::library
