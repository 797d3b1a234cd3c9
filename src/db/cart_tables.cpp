/*
 * Turns rows of cart_banks and cart_pads into records and back. Two reader functions convert a
 * result row by column position and hand back the first column error, and pad_params builds the
 * matching parameter list for both pad inserts. Plain calls go through StationDb, which runs a
 * single statement for them. The functions ending in _in work directly on a Connection and open no
 * transaction themselves. Deleting a pad takes several statements, so cart_pad_delete wraps
 * cart_pad_delete_in in a transaction.
 */
#include "db/cart_tables.hpp"

#include <array>
#include <optional>

namespace zorvi::db {
namespace {

// Placeholders ?1 to ?13 follow the order of pad_params, so a new column has to be added in both
// places. REPLACE removes a row with the same id before inserting, which means a column left out
// of this list would fall back to its default instead of keeping its old value.
constexpr std::string_view kPadInsert =
    "INSERT OR REPLACE INTO cart_pads (id, bank_id, title, file_path, duration_secs, color_hex, "
    "category, keyboard_shortcut, fade_in_ms, fade_out_ms, is_loop, gain, sort_order) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
constexpr std::string_view kBankInsert =
    "INSERT OR REPLACE INTO cart_banks (id, name, sort_order) VALUES (?1, ?2, ?3)";

// Columns are taken by position: id, name, sort_order, as cart_bank_list selects them. The first
// unreadable column ends the read with its error, so no half-filled bank is returned.
Result<DbCartBank> read_cart_bank_row(const Statement &s) {
    auto id = s.text(0);
    if (!id)
        return std::unexpected(id.error());
    auto name = s.text(1);
    if (!name)
        return std::unexpected(name.error());
    auto sort = s.i64(2);
    if (!sort)
        return std::unexpected(sort.error());
    return DbCartBank{std::move(*id), std::move(*name), *sort};
}

// Fills the pad through three small lambdas that share `ok`. Once a column has failed, the later
// calls do nothing, so `ok` still holds the first error at the end. The column numbers match the
// SELECT lists in cart_pad_list and cart_pad_get, and all three have to change together.
Result<records::DbCartPad> read_cart_pad_row(const Statement &s) {
    records::DbCartPad p;
    Result<void> ok;
    auto text = [&](int col, std::string &out) {
        // Without this early return a later column could overwrite the first error.
        if (!ok)
            return;
        auto v = s.text(col);
        if (!v)
            ok = std::unexpected(v.error());
        else
            out = std::move(*v);
    };
    auto number = [&](int col, double &out) {
        if (!ok)
            return;
        auto v = s.f64(col);
        if (!v)
            ok = std::unexpected(v.error());
        else
            out = *v;
    };
    auto integer = [&](int col, std::int64_t &out) {
        if (!ok)
            return;
        auto v = s.i64(col);
        if (!v)
            ok = std::unexpected(v.error());
        else
            out = *v;
    };
    text(0, p.id);
    text(1, p.bank_id);
    text(2, p.title);
    text(3, p.file_path);
    number(4, p.duration_secs);
    text(5, p.color_hex);
    text(6, p.category);
    text(7, p.keyboard_shortcut);
    integer(8, p.fade_in_ms);
    integer(9, p.fade_out_ms);
    // The flag is read in place because it is the only one in the row; it needs the same guard as
    // the lambdas so that an earlier error survives.
    if (ok) {
        auto loop = s.flag(10);
        if (!loop)
            ok = std::unexpected(loop.error());
        else
            p.is_loop = *loop;
    }
    number(11, p.gain);
    integer(12, p.sort_order);
    // After an error `p` is only partly filled, so it is dropped and only the error goes out.
    if (!ok)
        return std::unexpected(ok.error());
    return p;
}

// The order is that of the placeholders in kPadInsert, with id first. The text parameters borrow
// the strings in `p`, so the pad has to outlive the array and the statement run with it.
std::array<Param, 13> pad_params(const records::DbCartPad &p) {
    return {Param::text(p.id),         Param::text(p.bank_id),           Param::text(p.title),
            Param::text(p.file_path),  Param::f64(p.duration_secs),      Param::text(p.color_hex),
            Param::text(p.category),   Param::text(p.keyboard_shortcut), Param::i64(p.fade_in_ms),
            Param::i64(p.fade_out_ms), Param::flag(p.is_loop),           Param::f64(p.gain),
            Param::i64(p.sort_order)};
}

} // namespace

std::vector<DbCartBank> cart_bank_list(const StationDb &db) {
    return db.list_rows<DbCartBank>("cart_bank_list",
                                    "SELECT id, name, sort_order FROM cart_banks "
                                    "ORDER BY sort_order ASC",
                                    {}, read_cart_bank_row);
}

std::int64_t cart_bank_count(const StationDb &db) {
    auto n = db.fetch_row<std::int64_t>("cart_bank_count", "SELECT COUNT(*) FROM cart_banks", {},
                                        [](const Statement &s) { return s.i64(0); });
    // Two layers are unwrapped here: the result of the statement, then the optional row. An error
    // or a missing row gives 0, so a caller cannot tell an empty table from a failed query.
    return n && *n ? **n : 0;
}

Result<void> cart_bank_insert(const StationDb &db, const DbCartBank &bank) {
    const std::array params{Param::text(bank.id), Param::text(bank.name),
                            Param::i64(bank.sort_order)};
    auto n = db.write("cart_bank_insert", kBankInsert, params);
    if (!n)
        return std::unexpected(n.error());
    return {};
}

Result<bool> cart_bank_delete(const StationDb &db, std::string_view id) {
    const std::array params{Param::text(id)};
    auto n = db.write("cart_bank_delete", "DELETE FROM cart_banks WHERE id=?1", params);
    if (!n)
        return std::unexpected(n.error());
    // write answers the number of rows changed; an unknown id changes none and gives false rather
    // than an error.
    return *n > 0;
}

// A bank without pads, an unknown bank and a failed query all come back as an empty vector.
std::vector<records::DbCartPad> cart_pad_list(const StationDb &db, std::string_view bank_id) {
    const std::array params{Param::text(bank_id)};
    return db.list_rows<records::DbCartPad>(
        "cart_pad_list",
        "SELECT id, bank_id, title, file_path, duration_secs, color_hex, category, "
        "keyboard_shortcut, fade_in_ms, fade_out_ms, is_loop, gain, sort_order "
        "FROM cart_pads WHERE bank_id=?1 ORDER BY sort_order ASC",
        params, read_cart_pad_row);
}

Result<std::optional<records::DbCartPad>> cart_pad_get(const StationDb &db, std::string_view id) {
    const std::array params{Param::text(id)};
    return db.fetch_row<records::DbCartPad>(
        "cart_pad_get",
        "SELECT id, bank_id, title, file_path, duration_secs, color_hex, category, "
        "keyboard_shortcut, fade_in_ms, fade_out_ms, is_loop, gain, sort_order "
        "FROM cart_pads WHERE id=?1",
        params, read_cart_pad_row);
}

Result<void> cart_pad_insert(const StationDb &db, const records::DbCartPad &pad) {
    const auto params = pad_params(pad);
    auto n = db.write("cart_pad_insert", kPadInsert, params);
    if (!n)
        return std::unexpected(n.error());
    return {};
}

Result<bool> cart_pad_update(const StationDb &db, const records::DbCartPad &p) {
    // pad_params cannot be reused here: it puts the id first, while this statement needs it last,
    // as ?13 in the WHERE clause.
    const std::array params{Param::text(p.bank_id),
                            Param::text(p.title),
                            Param::text(p.file_path),
                            Param::f64(p.duration_secs),
                            Param::text(p.color_hex),
                            Param::text(p.category),
                            Param::text(p.keyboard_shortcut),
                            Param::i64(p.fade_in_ms),
                            Param::i64(p.fade_out_ms),
                            Param::flag(p.is_loop),
                            Param::f64(p.gain),
                            Param::i64(p.sort_order),
                            Param::text(p.id)};
    auto n = db.write("cart_pad_update",
                      "UPDATE cart_pads SET bank_id=?1, title=?2, file_path=?3, duration_secs=?4, "
                      "color_hex=?5, category=?6, keyboard_shortcut=?7, fade_in_ms=?8, "
                      "fade_out_ms=?9, is_loop=?10, gain=?11, sort_order=?12 WHERE id=?13",
                      params);
    if (!n)
        return std::unexpected(n.error());
    return *n > 0;
}

// Works in four steps: look up the pad's bank, delete the pad, collect the ids left in that bank,
// then write their positions as the new sort_order. It neither commits nor rolls back, so after an
// error the caller has to undo the steps already done.
Result<bool> cart_pad_delete_in(Connection &conn, std::string_view id) {
    const std::array by_id{Param::text(id)};
    // The bank has to be read before the delete, because afterwards no row is left to tell which
    // pads need new numbers.
    std::optional<std::string> bank;
    {
        auto stmt = conn.prepare("SELECT bank_id FROM cart_pads WHERE id=?1");
        if (!stmt)
            return std::unexpected(stmt.error());
        if (auto b = stmt->bind(by_id); !b)
            return std::unexpected(b.error());
        auto more = sqlite_rows_next(*stmt);
        if (!more)
            return std::unexpected(more.error());
        if (*more) {
            // A bank_id that cannot be read as text leaves `bank` empty; the pad is still deleted,
            // but nothing is renumbered.
            if (auto t = stmt->text(0))
                bank = std::move(*t);
        }
    }
    auto deleted = conn.execute("DELETE FROM cart_pads WHERE id=?1", by_id);
    if (!deleted)
        return std::unexpected(deleted.error());
    // With no row deleted the sort orders are left untouched, so calling this with an unknown id
    // changes nothing.
    if (*deleted == 0)
        return false;
    if (!bank)
        return true;
    // The ids are gathered in full before the first update. Updating while the SELECT is still
    // being stepped would change the very column it sorts by.
    std::vector<std::string> ids;
    {
        const std::array by_bank{Param::text(*bank)};
        auto stmt = conn.prepare(
            "SELECT id FROM cart_pads WHERE bank_id=?1 ORDER BY sort_order ASC, rowid ASC");
        if (!stmt)
            return std::unexpected(stmt.error());
        if (auto b = stmt->bind(by_bank); !b)
            return std::unexpected(b.error());
        for (;;) {
            auto more = sqlite_rows_next(*stmt);
            if (!more)
                return std::unexpected(more.error());
            if (!*more)
                break;
            // An id that is not text keeps its sort order.
            if (auto t = stmt->text(0))
                ids.push_back(std::move(*t));
        }
    }
    auto renumber = conn.prepare("UPDATE cart_pads SET sort_order=?1 WHERE id=?2");
    if (!renumber)
        return std::unexpected(renumber.error());
    // The index becomes the sort order, which closes the gap. With pads a, b, c at 0, 1, 2,
    // deleting b leaves the ids a, c, and c moves from 2 to 1.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::array p{Param::i64(static_cast<std::int64_t>(i)), Param::text(ids[i])};
        if (auto r = renumber->run(p); !r)
            return std::unexpected(r.error());
    }
    return true;
}

Result<bool> cart_pad_delete(const StationDb &db, std::string_view id) {
    // Set from inside the transaction, but returned only when the transaction has succeeded; if it
    // fails, the error is returned whatever this holds.
    bool deleted = false;
    auto done = db.transaction("cart_pad_delete", [&](Connection &conn) -> Result<void> {
        // An error from the inner steps leaves the lambda here, which makes the transaction fail
        // as a whole.
        ZORVI_TRY(deleted, cart_pad_delete_in(conn, id));
        return {};
    });
    if (!done)
        return std::unexpected(done.error());
    return deleted;
}

// Runs the same statement and parameters as cart_pad_insert, but on the caller's connection, so
// the row stands or falls with the caller's transaction.
Result<void> cart_pad_insert_in(Connection &conn, const records::DbCartPad &pad) {
    const auto params = pad_params(pad);
    auto n = conn.execute(kPadInsert, params);
    if (!n)
        return std::unexpected(n.error());
    return {};
}

// The counterpart of cart_bank_insert for an open transaction. A bank has to be written before its
// pads, since replacing it afterwards would take them away.
Result<void> cart_bank_insert_in(Connection &conn, const DbCartBank &bank) {
    const std::array params{Param::text(bank.id), Param::text(bank.name),
                            Param::i64(bank.sort_order)};
    auto n = conn.execute(kBankInsert, params);
    if (!n)
        return std::unexpected(n.error());
    return {};
}

} // namespace zorvi::db
