// The cart-wall tables: renumbering after a pad delete, listings, and the writes' answers.
#include <gtest/gtest.h>

#include "db/cart_tables.hpp"
#include "fixture.hpp"

namespace zorvi::db {
namespace {

using testing::Peek;
using testing::TempFolder;

// Member order matters: the folder comes first, so it is removed last, after both connections have
// closed. The peek connection follows the open because its constructor inserts into a table that
// must already exist. Bank "b" is that row, and pads need it for their foreign key.
struct Tables {
    TempFolder dir;
    StationDb db = *StationDb::open(dir.path());
    Peek peek{dir.path() / "zorvi.db"};
    Tables() { EXPECT_EQ(peek.exec("INSERT INTO cart_banks VALUES ('b', 'B', 0)"), ""); }
    void pad(const std::string &id, int order) {
        records::DbCartPad p;
        p.id = id;
        p.bank_id = "b";
        p.sort_order = order;
        // A fatal assertion in a helper leaves only the helper; the calling test goes on with the
        // failure recorded.
        ASSERT_TRUE(cart_pad_insert(db, p));
    }
    // Lists by rowid, not by sort_order, so each pad keeps its place in the text and only its
    // number changes. Each row ends in a space, the last one too.
    std::string orders() {
        std::string out;
        for (const auto &r : peek.rows("SELECT id, sort_order FROM cart_pads ORDER BY rowid"))
            out += r + " ";
        return out;
    }
};

TEST(CartTablesTest, APadDeleteRenumbersItsBankInOrderWithRowOrderBreakingTies) {
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, int>> pads; // inserted in this order
        const char *deleted;
        bool result;
        const char *after;
    };
    // Deleting "w" leaves x, y and z all at 3, so only their row order can decide 0, 1, 2. With no
    // such pad nothing is renumbered either: 4 and 7 keep their gap.
    const Case cases[] = {
        {"middle of 0 1 2", {{"a", 0}, {"b", 1}, {"c", 2}}, "b", true, "a|0 c|1 "},
        {"gaps close", {{"a", 0}, {"b", 5}, {"c", 9}}, "b", true, "a|0 c|1 "},
        {"ties keep insert order",
         {{"x", 3}, {"y", 3}, {"z", 3}, {"w", 0}},
         "w",
         true,
         "x|0 y|1 z|2 "},
        {"no such pad", {{"a", 4}, {"b", 7}}, "q", false, "a|4 b|7 "},
        {"the only pad", {{"a", 2}}, "a", true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own database, since the cases reuse the same pad ids.
        Tables t;
        for (const auto &[id, order] : c.pads)
            t.pad(id, order);
        EXPECT_EQ(cart_pad_delete(t.db, c.deleted), Result<bool>(c.result));
        EXPECT_EQ(t.orders(), c.after);
    }
}

TEST(CartTablesTest, AFailedRenumberingKeepsThePadAndAnswersTheError) {
    Tables t;
    t.pad("a", 0);
    t.pad("b", 1);
    t.pad("c", 2);
    // With "a" gone, "c" has to move from 2 to 1, and the trigger aborts that update. The delete
    // has already been asked for by then, so the unchanged listing below means that delete and
    // renumbering stand or fall together.
    ASSERT_EQ(t.peek.exec("CREATE TRIGGER no_renumber BEFORE UPDATE OF sort_order ON cart_pads "
                          "WHEN NEW.id = 'c' BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              "");
    auto deleted = cart_pad_delete(t.db, "a");
    ASSERT_FALSE(deleted.has_value());
    EXPECT_NE(deleted.error().text().find("refused"), std::string::npos);
    EXPECT_EQ(t.orders(), "a|0 b|1 c|2 ");
}

TEST(CartTablesTest, ListingsReadTheirRowsAndLeaveOutUnreadableOnes) {
    Tables t;
    // The pad 'real' has a fraction in fade_in_ms, which cannot be read as a whole number, so it
    // is the row left out. The pad 'int' has a whole-number duration and a loop flag of 2, and
    // both are accepted, as 3.0 and true.
    ASSERT_EQ(t.peek.exec("INSERT INTO cart_banks VALUES ('e', 'E', 2), ('a', 'A', 1);"
                          "INSERT INTO cart_pads (id, bank_id, duration_secs, is_loop, "
                          "fade_in_ms, sort_order) VALUES "
                          "('int', 'b', 3, 2, 0, 1), ('real', 'b', 1.0, 0, 2.5, 0), "
                          "('first', 'b', 0.5, 0, 7, 0)"),
              "");
    const auto banks = cart_bank_list(t.db);
    ASSERT_EQ(banks.size(), 3u);
    // Sort orders are b 0, a 1, e 2, so index 1 tells ordering by sort_order apart from ordering
    // by id or by insertion.
    EXPECT_EQ(banks[1], (DbCartBank{"a", "A", 1}));
    EXPECT_EQ(cart_bank_count(t.db), 3);
    const auto pads = cart_pad_list(t.db, "b");
    ASSERT_EQ(pads.size(), 2u);
    EXPECT_EQ(pads[0].id, "first");
    EXPECT_EQ(pads[0].fade_in_ms, 7);
    EXPECT_EQ(pads[1].id, "int");
    EXPECT_EQ(pads[1].duration_secs, 3.0);
    EXPECT_TRUE(pads[1].is_loop);
    EXPECT_TRUE(cart_pad_list(t.db, "e").empty());
}

TEST(CartTablesTest, WritesAnswerWhatTheyChanged) {
    Tables t;
    records::DbCartPad p;
    p.id = "p";
    p.bank_id = "b";
    p.title = "one";
    p.gain = 3.5;
    ASSERT_TRUE(cart_pad_insert(t.db, p));
    p.title = "two";
    EXPECT_EQ(cart_pad_update(t.db, p), Result<bool>(true));
    EXPECT_EQ(t.peek.one("SELECT title, gain FROM cart_pads"), "two|3.5");
    p.id = "none";
    EXPECT_EQ(cart_pad_update(t.db, p), Result<bool>(false));
    // An update that matches no row must not insert one.
    EXPECT_EQ(t.peek.one("SELECT COUNT(*) FROM cart_pads"), "1");
    // A pad of a bank without row is refused by the foreign key.
    p.bank_id = "nobank";
    EXPECT_FALSE(cart_pad_insert(t.db, p));
    // Rewriting a bank row drops its pads; deleting one cascades.
    ASSERT_TRUE(cart_bank_insert(t.db, DbCartBank{"b", "B2", 4}));
    EXPECT_EQ(t.peek.one("SELECT name, sort_order FROM cart_banks WHERE id='b'"), "B2|4");
    EXPECT_EQ(t.peek.one("SELECT COUNT(*) FROM cart_pads"), "0");
    // The rewrite above removed the earlier pad, so a new one is needed for the cascade to have
    // something to delete.
    t.pad("q", 0);
    EXPECT_EQ(cart_bank_delete(t.db, "b"), Result<bool>(true));
    EXPECT_EQ(t.peek.one("SELECT COUNT(*) FROM cart_pads"), "0");
    EXPECT_EQ(cart_bank_delete(t.db, "b"), Result<bool>(false));
    // A failing update statement is an error, not "no row".
    ASSERT_EQ(t.peek.exec("DROP TABLE cart_pads"), "");
    EXPECT_FALSE(cart_pad_update(t.db, p).has_value());
}

} // namespace
} // namespace zorvi::db
