/*
 * Checks the layer over SQLite's C API on in-memory databases: how a column is read as a given
 * type, how parameters are bound, how statements step, and how StatementCache reuses prepared
 * ones. A statement is prepared, bound, then stepped onto a row before its columns are read. Text
 * is not turned into numbers nor numbers into text; a value that does not fit the asked type comes
 * back as an error in the Result.
 */
#include "db/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>

namespace zorvi::db {
namespace {

// Each ":memory:" connection is a new, empty database that is gone once the connection closes, so
// the tests share no tables.
Connection memory() {
    auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(c);
    return std::move(*c);
}

// Reads the single value of `select <expr>` with every rule; "!" marks an unreadable row.
struct Readings {
    // The order of the fields matters: read_all and the expected rows fill them by position.
    std::string text, opt_text, i64, i32, flag, wide_flag, f64, f32, opt_f32;
    bool operator==(const Readings &) const = default;
};

// Turns any reader's result into comparable text. The branch is chosen at compile time because
// value_or and a second dereference do not compile for plain numbers. std::to_string prints
// floating values with six decimals, so 1.5 becomes "1.500000".
template <typename T> std::string show(const Result<T> &r) {
    if (!r)
        return "!";
    if constexpr (std::is_same_v<T, std::string>) {
        return *r;
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return r->value_or("none");
    } else if constexpr (std::is_same_v<T, std::optional<float>>) {
        return *r ? std::to_string(**r) : "none";
    } else if constexpr (std::is_same_v<T, bool>) {
        return *r ? "true" : "false";
    } else {
        return std::to_string(*r);
    }
}

Readings read_all(Connection &c, const std::string &expr) {
    auto s = c.prepare("select " + expr);
    EXPECT_TRUE(s) << expr;
    EXPECT_TRUE(s->first_row());
    // All nine readers look at the same column of the same row, so a refusal by one must not
    // disturb those after it.
    return {show(s->text(0)), show(s->opt_text(0)), show(s->i64(0)),
            show(s->i32(0)),  show(s->flag(0)),     show(s->wide_flag(0)),
            show(s->f64(0)),  show(s->f32(0)),      show(s->opt_f32(0))};
}

TEST(db_sqlite_columns, ReadingRulesPerStorageClass) {
    struct Case {
        const char *name;
        const char *expr;
        Readings want;
    };
    // The 32-bit limit shows at 4294967296, which is 2 to the power 32: i32 and flag refuse it,
    // while i64 and wide_flag accept it. Its f32 reading is still exact because a power of two
    // fits a float. NULL is an error for the plain readers and "none" for the optional ones.
    const Case cases[] = {
        {"text", "'abc'", {"abc", "abc", "!", "!", "!", "!", "!", "!", "!"}},
        {"empty text", "''", {"", "", "!", "!", "!", "!", "!", "!", "!"}},
        {"invalid utf-8 text",
         "cast(x'ff41' as text)",
         {"!", "!", "!", "!", "!", "!", "!", "!", "!"}},
        {"null", "NULL", {"!", "none", "!", "!", "!", "!", "!", "!", "none"}},
        {"small integer",
         "2",
         {"!", "!", "2", "2", "true", "true", "2.000000", "2.000000", "2.000000"}},
        {"integer beyond 32 bits",
         "4294967296",
         {"!", "!", "4294967296", "!", "!", "true", "4294967296.000000", "4294967296.000000",
          "4294967296.000000"}},
        {"zero", "0", {"!", "!", "0", "0", "false", "false", "0.000000", "0.000000", "0.000000"}},
        {"real", "1.5", {"!", "!", "!", "!", "!", "!", "1.500000", "1.500000", "1.500000"}},
        {"blob", "x'3132'", {"!", "!", "!", "!", "!", "!", "!", "!", "!"}},
        {"text of digits", "'12'", {"12", "12", "!", "!", "!", "!", "!", "!", "!"}},
    };
    Connection c = memory();
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.name);
        EXPECT_EQ(read_all(c, cs.expr), cs.want);
    }
}

TEST(db_sqlite_binding, CountCheckComparesTheHighestNumber) {
    Connection c = memory();
    {
        SCOPED_TRACE("?2 alone takes two values, the first skipped");
        auto s = c.prepare("select ?2");
        ASSERT_TRUE(s);
        // SQLite counts parameters by the highest number used, here 2, so the list needs an entry
        // for ?1 although the statement never mentions it.
        ASSERT_TRUE(s->bind({Param::skip(), Param::text("b")}));
        ASSERT_TRUE(s->first_row());
        EXPECT_EQ(*s->text(0), "b");
    }
    {
        SCOPED_TRACE("too few values");
        auto s = c.prepare("select ?1, ?2");
        auto r = s->bind({Param::text("a")});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "wrong number of parameters: given 1, the statement has 2");
    }
    {
        SCOPED_TRACE("too many values");
        auto s = c.prepare("select ?1");
        EXPECT_FALSE(s->bind({Param::text("a"), Param::text("b")}));
    }
}

TEST(db_sqlite_binding, ValuesKeepTheirStorageClass) {
    Connection c = memory();
    // Result columns are not parameter numbers: columns 0 to 4 are the types of ?1 to ?5, column 5
    // is the value of ?3, column 6 that of ?6, and column 7 the type of ?7. ~0ull has all 64 bits
    // set, which read as a signed number is -1.
    auto s = c.prepare("select typeof(?1), typeof(?2), typeof(?3), typeof(?4), typeof(?5), ?3, "
                       "?6, typeof(?7)");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->bind({Param::text("x"), Param::opt_text(std::nullopt), Param::u64(~0ull),
                         Param::flag(true), Param::f32(0.1f), Param::i32(-5),
                         Param::opt_f32(std::nullopt)}));
    ASSERT_TRUE(s->first_row());
    EXPECT_EQ(*s->text(0), "text");
    EXPECT_EQ(*s->text(1), "null");
    EXPECT_EQ(*s->text(2), "integer");
    EXPECT_EQ(*s->text(3), "integer");
    EXPECT_EQ(*s->text(4), "real");
    EXPECT_EQ(*s->i64(5), -1); // unsigned stored reinterpreted
    EXPECT_EQ(*s->i64(6), -5);
    EXPECT_EQ(*s->text(7), "null");
}

TEST(db_sqlite_statements, WriteRefusesRowsAndStepsStayAtTheEnd) {
    Connection c = memory();
    auto w = c.execute("PRAGMA journal_mode");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text(), "Execute returned results - did you mean to call query?");

    ASSERT_TRUE(c.exec_batch("create table t(a); insert into t values(1),(2);"));
    auto changed = c.execute("update t set a=a+1");
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, 2);

    auto none = c.prepare("select a from t where a > 100");
    // For first_row a missing row is a failure. next_row instead reports the end as a successful
    // false, as the last lines of this test show.
    auto first = none->first_row();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text(), "Query returned no rows");

    // A failing step ends the rows for good.
    ASSERT_TRUE(c.exec_batch("create table j(v); insert into j values('[1]'),('oops');"));
    // Preparing succeeds because the stored text is parsed only while stepping: '[1]' yields a
    // row, then 'oops' fails on the second step.
    auto s = c.prepare("select json_extract(v, '$[0]') from j");
    ASSERT_TRUE(s);
    auto row = s->next_row();
    ASSERT_TRUE(row && *row);
    auto bad = s->next_row();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "malformed JSON");
    // SQLite restarts a statement that is stepped again after an error, which would deliver '[1]'
    // a second time. The wrapper has to remember the failure and report the end.
    auto after = s->next_row();
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
}

// A kept statement: the same one for the same text, fresh bindings and a closed read on every
// lease, and a failed prepare that keeps nothing.
TEST(db_sqlite_statement_cache, LeasesResetTheirStatementAndKeepOnlyWhatPrepared) {
    Connection c = memory();
    ASSERT_TRUE(c.exec_batch("create table t(a); insert into t values(1),(2),(3);"));
    StatementCache cache;
    // The count depends on ?1: of the rows 1, 2 and 3, two are at least 2 and one is at least 3.
    // ?2 is echoed so that a binding left over from an earlier lease would show.
    const char *sql = "select count(*), ?2 from t where a >= ?1";
    sqlite3_stmt *first = nullptr;
    {
        auto lease = cache.get(c, sql);
        ASSERT_TRUE(lease);
        // Keeps the raw handle to tell later whether the second lease got the very same statement.
        first = (*lease)->raw();
        ASSERT_TRUE((*lease)->bind({Param::i64(2), Param::text("x")}));
        ASSERT_TRUE((*lease)->first_row());
        EXPECT_EQ((*lease)->i64(0).value(), 2);
        EXPECT_TRUE(sqlite3_stmt_busy(first)); // stopped on its row
    }
    // The end of the lease must reset the statement, since a read left open in the cache would go
    // on holding its read transaction.
    EXPECT_FALSE(sqlite3_stmt_busy(first));
    {
        // The same statement, its earlier values gone: a skipped parameter reads as NULL.
        auto lease = cache.get(c, sql);
        ASSERT_TRUE(lease);
        EXPECT_EQ((*lease)->raw(), first);
        ASSERT_TRUE((*lease)->bind({Param::i64(3), Param::skip()}));
        ASSERT_TRUE((*lease)->first_row());
        EXPECT_EQ((*lease)->i64(0).value(), 1);
        EXPECT_TRUE((*lease)->is_null(1));
    }
    auto bad = cache.get(c, "select nope from t");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "no such column: nope");

    // Past the bound the cache starts over; every text still answers for itself.
    for (int n = 0; n <= static_cast<int>(StatementCache::kMaxStatements); ++n) {
        auto lease = cache.get(c, "select " + std::to_string(n));
        ASSERT_TRUE(lease);
        ASSERT_TRUE((*lease)->first_row());
        EXPECT_EQ((*lease)->i64(0).value(), n);
    }
}

} // namespace
} // namespace zorvi::db
