/*
 * Checks what StationDb::open does to the file it finds: it creates folder and schema, brings
 * older layouts up to version 4, replaces an outdated index, makes file modes private and turns on
 * foreign keys. Most tests prepare a file through Peek or an earlier open, close that connection,
 * open the folder again and inspect the result from outside. Files that cannot be opened must give
 * an error and stay as they were.
 */
#include "db/station_db.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <random>

namespace zorvi::db {
namespace {

using testing::Peek;
using testing::TempFolder;
namespace fs = std::filesystem;

// Returns the permission bits, or 0 if the file is missing, which matches none of the expected
// modes. The mask 07777 drops the file type bits but keeps setuid, setgid and sticky, so a stray
// one of those would show too.
unsigned mode_of(const fs::path &p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Lists type, name and SQL text of each schema entry, sorted so that two lists can be compared
// directly. The indexes SQLite makes by itself have a NULL sql; without ifnull the whole joined
// string would be NULL for them.
std::vector<std::string> schema_of(Peek &peek) {
    return peek.rows("select type || ' ' || name || ' ' || ifnull(sql,'') from sqlite_master "
                     "order by name");
}

TEST(db_open, NewFolderGetsFullSchemaPrivateModesAndVersion4) {
    TempFolder tmp;
    // Nothing here creates "data" or "zorvi", so open has to make both levels.
    const fs::path dir = tmp.path() / "data" / "zorvi";
    auto db = StationDb::open(dir);
    ASSERT_TRUE(db) << db.error().text();

    const fs::path file = dir / "zorvi.db";
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    // The write makes sure that the -wal file exists. db must still be open when its mode is read,
    // because SQLite removes that file when the last connection closes.
    ASSERT_TRUE(db->setting_set("k", "v"));
    EXPECT_EQ(mode_of(fs::path(file.string() + "-wal")), 0600u);

    Peek peek(file);
    EXPECT_EQ(peek.one("PRAGMA user_version"), "4");
    EXPECT_EQ(peek.one("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(peek.one("select count(*) from sqlite_master where type='table' and name not like "
                       "'sqlite%'"),
              "14");
    EXPECT_EQ(peek.one("select count(*) from sqlite_master where type='index' and name not like "
                       "'sqlite%'"),
              "7");
    // A new file declares both columns NOT NULL. The migration test below expects 0 for the same
    // two, so the two kinds of file differ here on purpose.
    EXPECT_EQ(
        peek.one("select group_concat(name || '=' || \"notnull\", ',') from "
                 "pragma_table_info('schedule_blocks') where name in ('interrupt','play_mode')"),
        "interrupt=1,play_mode=1");
    EXPECT_EQ(peek.one("PRAGMA integrity_check"), "ok");
}

TEST(db_open, SecondOpenChangesNothing) {
    TempFolder tmp;
    ASSERT_TRUE(StationDb::open(tmp.path()));
    std::vector<std::string> before;
    {
        Peek peek(tmp.path() / "zorvi.db");
        before = schema_of(peek);
    }
    ASSERT_TRUE(StationDb::open(tmp.path()));
    Peek peek(tmp.path() / "zorvi.db");
    // Comparing the SQL text and not just the names also catches a table or index that was rebuilt
    // in another form.
    EXPECT_EQ(schema_of(peek), before);
    EXPECT_EQ(peek.one("PRAGMA user_version"), "4");
}

// Files of earlier builds: one without any play-time index, one with the single-column index
// the covering one replaces. Each keeps its plays, ends with the covering index alone, and
// the repeat windows' read is served from that index without touching the table.
TEST(db_open, OlderPlayTimeIndexesGiveWayToTheCoveringOneOnOpen) {
    struct Case {
        const char *name;
        const char *older_index; // created in place of the covering one; empty: none
    } cases[] = {
        {"no play-time index", ""},
        {"single-column play-time index",
         "CREATE INDEX playout_log_played_at ON playout_log(played_at_unix_secs);"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        // The handle is a temporary and closes at the end of this statement, leaving a complete
        // file to be altered.
        ASSERT_TRUE(StationDb::open(tmp.path()));
        {
            Peek peek(tmp.path() / "zorvi.db");
            // Only the index is swapped, while user_version stays at 4. The repair at open must
            // therefore also happen in a file that already carries the last version.
            ASSERT_EQ(peek.exec(std::string("DROP INDEX playout_log_recent_plays;") +
                                c.older_index +
                                "INSERT INTO playout_log (entry_id, timestamp_utc, artist, path, "
                                "played_at_unix_secs) VALUES ('p1', 't', 'Ann', '/m/a.mp3', 7), "
                                "('p2', 't', '', '/m/b.mp3', 9);"),
                      "");
        }
        auto db = StationDb::open(tmp.path());
        ASSERT_TRUE(db) << db.error().text();
        Peek peek(tmp.path() / "zorvi.db");
        // The single-column index must be gone as well, or each new play would have to update two
        // indexes on the same time column.
        EXPECT_EQ(peek.rows("select name from sqlite_master where tbl_name='playout_log' and "
                            "type='index' and name not like 'sqlite%' order by name"),
                  (std::vector<std::string>{"playout_log_recent_plays", "playout_log_ts"}));
        EXPECT_EQ(peek.one("select sql from sqlite_master where name='playout_log_recent_plays'"),
                  "CREATE INDEX playout_log_recent_plays ON playout_log(played_at_unix_secs, "
                  "path, artist)");
        // The covering index holds all three selected columns and begins with the time, so it
        // serves both the range and the order. A separate sort would add a second line to the
        // plan, which is why exactly one is expected.
        const auto plan = peek.rows("EXPLAIN QUERY PLAN SELECT path, artist, played_at_unix_secs "
                                    "FROM playout_log WHERE played_at_unix_secs >= 8 "
                                    "ORDER BY played_at_unix_secs ASC");
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_NE(plan[0].find("USING COVERING INDEX playout_log_recent_plays"), std::string::npos)
            << plan[0];
        // The plays were stored at 7 and 9. A start of 0 returns both, oldest first, and a start
        // of 8 returns just the one at 9.
        const auto plays = db->playout_plays_since(0);
        ASSERT_EQ(plays.size(), 2u);
        EXPECT_EQ(plays[0].path, "/m/a.mp3");
        EXPECT_EQ(plays[0].artist, "Ann");
        EXPECT_EQ(plays[1].played_at_unix_secs, 9u);
        EXPECT_EQ(db->playout_log_since(8).size(), 1u);
    }
}

// Files left by an older build or copied in with a looser mode become private when opened,
// the write-ahead companions too (SQLite gives new ones the database file's mode).
TEST(db_open, ExistingFilesAreTightenedToPrivate) {
    struct Case {
        const char *name;
        unsigned db;
        unsigned companions; // 0: none on disk
    } cases[] = {
        {"world-readable file", 0644, 0},
        {"group-readable file", 0640, 0},
        {"loose companions of a private file", 0600, 0644},
        {"everything loose", 0666, 0666},
        {"already private", 0600, 0600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const fs::path file = tmp.path() / "zorvi.db";
        const std::string companions[] = {file.string() + "-wal", file.string() + "-shm"};
        // While a connection is open the companions exist, as a crashed run leaves them.
        std::optional<StationDb> first;
        {
            auto opened = StationDb::open(tmp.path());
            ASSERT_TRUE(opened);
            first.emplace(std::move(*opened));
        }
        ASSERT_TRUE(first->setting_set("k", "v"));
        // With no companions wanted, the first connection closes before the leftovers are removed;
        // fs::remove accepts a file that is already gone. Otherwise the first connection stays
        // open through the second open, so the companions are there to be tightened.
        if (c.companions == 0) {
            first.reset();
            for (const auto &p : companions)
                fs::remove(p);
        }
        // The mode is loosened only now, after the first open, which would have made the file
        // private again.
        ASSERT_EQ(::chmod(file.c_str(), c.db), 0);
        if (c.companions != 0) {
            for (const auto &p : companions) {
                ASSERT_EQ(::chmod(p.c_str(), c.companions), 0) << p;
            }
        }
        auto db = StationDb::open(tmp.path());
        ASSERT_TRUE(db) << db.error().text();
        // Changing modes must not cost data: the row written through the first handle, which may
        // still sit in the -wal file, has to be readable.
        EXPECT_EQ(db->setting_get("k").value(), std::optional<std::string>("v"));
        // This write also brings the companions back in the cases that removed them; otherwise
        // mode_of would return 0 below.
        ASSERT_TRUE(db->setting_set("k", "w"));
        EXPECT_EQ(mode_of(file), 0600u);
        for (const auto &p : companions)
            EXPECT_EQ(mode_of(p), 0600u) << p;
    }
}

// An earlier layout: schedule_blocks without the nine later columns and no automation log.
constexpr const char *kVersion1Layout =
    "CREATE TABLE schedule_blocks(id TEXT PRIMARY KEY, date TEXT NOT NULL, label TEXT, "
    "block_type TEXT, start_minute INTEGER, duration_minutes INTEGER, color TEXT, locked "
    "INTEGER, recurring_json TEXT, trigger_json TEXT, condition_json TEXT);"
    "PRAGMA user_version = 1;";

TEST(db_open, Version1FileIsMigratedInOrderWithNullableColumns) {
    TempFolder tmp;
    {
        Peek peek(tmp.path() / "zorvi.db");
        // Peek creates the file itself here, with one old table and nothing else, so open must add
        // the rest of the schema around it.
        ASSERT_EQ(peek.exec(kVersion1Layout), "");
    }
    auto db = StationDb::open(tmp.path());
    ASSERT_TRUE(db) << db.error().text();
    Peek peek(tmp.path() / "zorvi.db");
    // SQLite appends added columns at the end, so the eleven old ones keep their places and the
    // new ones follow in the order of the steps. Reordering the steps would change this list.
    EXPECT_EQ(peek.one("select group_concat(name, ',') from pragma_table_info('schedule_blocks')"),
              "id,date,label,block_type,start_minute,duration_minutes,color,locked,"
              "recurring_json,trigger_json,condition_json,program_id,path,file_id,playlist_id,"
              "artist,timezone,tz_offset_minutes,last_executed_at,interrupt,play_mode");
    // SQLite refuses to add a NOT NULL column without a non-NULL default. In a migrated file these
    // two can therefore hold NULL, which a new file forbids.
    EXPECT_EQ(
        peek.one("select group_concat(name || '=' || \"notnull\", ',') from "
                 "pragma_table_info('schedule_blocks') where name in ('interrupt','play_mode')"),
        "interrupt=0,play_mode=0");
    EXPECT_EQ(peek.one("select count(*) from sqlite_master where name='automation_log'"), "1");
    EXPECT_EQ(peek.one("select count(*) from sqlite_master where name='schedule_blocks_program'"),
              "1");
    EXPECT_EQ(peek.one("PRAGMA user_version"), "4");
}

TEST(db_open, VersionsOutsideTheStepsAreHandled) {
    struct Case {
        const char *name;
        int stored;
        const char *expected;
    };
    // Only the stored number is changed, on a file whose schema is already complete. For 0 and -3
    // the steps start from the beginning, so they have to cope with columns that already exist. A
    // 7 is kept and not lowered to 4.
    const Case cases[] = {
        {"above the last step stays", 7, "7"},
        {"negative counts as zero", -3, "4"},
        {"zero with every column", 0, "4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        ASSERT_TRUE(StationDb::open(tmp.path()));
        {
            Peek peek(tmp.path() / "zorvi.db");
            ASSERT_EQ(peek.exec("PRAGMA user_version = " + std::to_string(c.stored)), "");
        }
        ASSERT_TRUE(StationDb::open(tmp.path()));
        Peek peek(tmp.path() / "zorvi.db");
        EXPECT_EQ(peek.one("PRAGMA user_version"), c.expected);
    }
}

TEST(db_open, BadFilesFailWithoutDamage) {
    {
        SCOPED_TRACE("random bytes");
        TempFolder tmp;
        const fs::path file = tmp.path() / "zorvi.db";
        std::string noise(4096, '\0');
        // The fixed seed gives the same bytes on every run.
        std::mt19937 rng(7);
        for (auto &ch : noise)
            ch = static_cast<char>(rng());
        { std::ofstream(file, std::ios::binary) << noise; }
        auto db = StationDb::open(tmp.path());
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error().text(), "file is not a database");
        // Failing is not enough: the file must still hold the same 4096 bytes, neither emptied nor
        // replaced by a new database.
        std::ifstream in(file, std::ios::binary);
        std::string after((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(after, noise);
    }
    {
        SCOPED_TRACE("a directory in place of the file");
        TempFolder tmp;
        fs::create_directory(tmp.path() / "zorvi.db");
        auto db = StationDb::open(tmp.path());
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error().text(), "unable to open database file");
    }
    {
        SCOPED_TRACE("the folder is a file");
        TempFolder tmp;
        const fs::path folder = tmp.path() / "zorvi";
        { std::ofstream(folder) << "x"; }
        auto db = StationDb::open(folder);
        ASSERT_FALSE(db);
        EXPECT_FALSE(db.error().text().empty());
        // The failure must not make the database land in the parent folder instead.
        EXPECT_FALSE(fs::exists(tmp.path() / "zorvi.db"));
    }
}

TEST(db_open, ForeignKeysCascade) {
    TempFolder tmp;
    auto db = StationDb::open(tmp.path());
    ASSERT_TRUE(db);
    // The number is read inside the callback, while both the connection and the statement are
    // available.
    const auto count = [&](std::string_view sql) {
        return db->with_connection([&](Connection &c) {
            auto s = c.prepare(sql);
            EXPECT_TRUE(s && s->first_row());
            return *s->i64(0);
        });
    };
    db->with_connection([](Connection &c) {
        // SQLite normally leaves foreign keys off for a new connection, so the deletes cascade
        // only if open turned them on. ASSERT_TRUE returns from this lambda alone; the counts
        // below run even if the batch fails.
        ASSERT_TRUE(c.exec_batch(
            "INSERT INTO cart_banks(id,name) VALUES('b1','B'),('b2','C');"
            "INSERT INTO cart_pads(id,bank_id) VALUES('p1','b1'),('p2','b1'),('p3','b2');"
            "INSERT INTO playlists(id,name) VALUES('l1','L');"
            "INSERT INTO playlist_tracks(playlist_id,path) VALUES('l1','/a'),('l1','/b');"
            "DELETE FROM cart_banks WHERE id='b1'; DELETE FROM playlists WHERE id='l1';"));
    });
    // p1 and p2 go with bank b1, and p3 stays with b2. Both tracks belonged to the deleted
    // playlist, which leaves none.
    EXPECT_EQ(count("SELECT count(*) FROM cart_pads"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM playlist_tracks"), 0);
}

} // namespace
} // namespace zorvi::db
