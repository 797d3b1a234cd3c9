/*
 * Builds a five-row library database on disk and answers filter questions about it through the
 * sqlite3 command line. The constructor opens the database first, because the tool only inserts
 * and updates rows and so needs the tracks table to exist already. cli_paths then runs a WHERE
 * clause against the same file, which gives a test an answer that did not pass through LibraryDb.
 */
#pragma once
// A real library.db with five tracks for the rule tests, written by the sqlite3 tool, and a
// runner that asks that tool the same question the builder's query asks.
#include "library/library_db.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvi::test {

inline constexpr std::int64_t kDayMs = 86'400'000;

struct SmartLibrary {
    // Order matters here: path is built from dir, and db, declared later, is destroyed before dir.
    TempDir dir{"zorvi-smart"};
    std::string path = (dir.path() / "library.db").string();
    std::optional<library::LibraryDb> db;
    std::int64_t now_ms = 0;

    explicit SmartLibrary(std::int64_t now) : now_ms(now) {
        auto opened = library::LibraryDb::open(path);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
        if (opened)
            db = std::move(*opened);
        // kDayMs is 64-bit, so 40 days, 3,456,000,000 ms, is computed without overflowing an int.
        const auto ago = [&](int days) { return now_ms - days * kDayMs; };
        const std::string sql = fmt::format(
            "INSERT INTO tracks (path, title, artist, genres_json, bpm, musical_key, added_at, "
            "explicit) VALUES "
            "('/m/a.mp3','Rock Anthem','Artist A','[\"Rock\"]',120,'8A',{},0),"
            "('/m/b.mp3','rockabilly Baby','Artist B','[\"Rock\",\"Pop\"]',128,'9B',{},1),"
            "('/m/c.mp3','Calm','Artist C','[\"pop\"]',90,'3A',{},0),"
            "('/m/d.mp3','Dance 50%','','[\"Pop\"]',124,'7A',{},0),"
            "('/m/e.mp3','Echo','Artist A','[\"Jazz\"]',NULL,NULL,{},0);"
            "UPDATE tracks SET artist=NULL WHERE path='/m/d.mp3';",
            ago(2), ago(40), ago(1), ago(10), ago(100));
        auto r = run_process({"sqlite3", path, sql});
        EXPECT_TRUE(r.ok()) << r.err;
    }

    // The paths the sqlite3 tool selects for `where` with `values` written in as literals.
    std::vector<std::string> cli_paths(const std::string &where,
                                       const std::vector<std::string> &literals) {
        // The clause is joined straight onto the table name, so it needs its own leading space,
        // and text literals need their own quotes: " WHERE bpm > ?" with 100 becomes " WHERE bpm >
        // 100".
        std::string sql;
        std::size_t next = 0;
        for (char c : where) {
            if (c == '?' && next < literals.size())
                sql += literals[next++];
            else
                sql += c;
        }
        EXPECT_EQ(next, literals.size()) << where;
        auto r = run_process(
            {"sqlite3", path,
             "SELECT path FROM tracks" + sql + " ORDER BY title COLLATE NOCASE ASC LIMIT 10000"});
        EXPECT_TRUE(r.ok()) << r.err;
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < r.out.size()) {
            auto nl = r.out.find('\n', at);
            // On a last line without a newline nl is npos, and substr cuts the huge count down to
            // the end of the string.
            out.push_back(r.out.substr(at, nl - at));
            at = nl == std::string::npos ? r.out.size() : nl + 1;
        }
        return out;
    }
};

} // namespace zorvi::test
