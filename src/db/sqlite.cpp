/*
 * Wraps SQLite connections, prepared statements and a statement cache so that failures come back
 * as Result values with a message. A Connection makes Statements; the caller binds a full set of
 * values, steps with next_row() or first_row(), then reads columns through getters that check the
 * storage class. Connection::execute() packs prepare, bind and step into one write. StatementCache
 * lends out statements it keeps by their text. A Statement holds a plain pointer to its connection
 * for error text, so it must not be stepped after that connection closes.
 */
#include "db/sqlite.hpp"

#include "platform/text/utf8.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>

namespace zorvi::db {
namespace {

std::string_view storage_class_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "INTEGER";
    case SQLITE_FLOAT:
        return "REAL";
    case SQLITE_TEXT:
        return "TEXT";
    case SQLITE_BLOB:
        return "BLOB";
    default:
        return "NULL";
    }
}

std::unexpected<Error> bad_column(int col, std::string_view wanted, int found) {
    return fail(
        fmt::format("column {}: expected {}, found {}", col, wanted, storage_class_name(found)));
}

// Both prepares: flags 0 is the plain form (as sqlite3_prepare_v2), the persistent one adds
// its hint. A failure finalises whatever SQLite made.
Result<sqlite3_stmt *> prepare_raw(const Connection &conn, std::string_view sql,
                                   unsigned int flags) {
    sqlite3_stmt *stmt = nullptr;
    // The length is passed along, so sql needs no terminating zero. The null tail pointer means
    // that only the first statement in the text is compiled; exec_batch() is the way to run
    // several.
    const int rc = sqlite3_prepare_v3(conn.raw(), sql.data(), static_cast<int>(sql.size()), flags,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(conn.last_error());
    }
    // SQLite reports success with no statement when the text holds only blanks or comments.
    if (stmt == nullptr)
        return fail("empty statement");
    return stmt;
}

} // namespace

// ---- Connection ----

Connection::~Connection() {
    // The v2 close tolerates statements that are not finalised yet: SQLite frees the connection
    // once the last of them is gone.
    if (db_)
        sqlite3_close_v2(db_);
}

Connection &Connection::operator=(Connection &&other) noexcept {
    // Without this check a self-move would close the handle and then keep the dead pointer.
    if (this != &other) {
        if (db_)
            sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Result<Connection> Connection::open(const std::string &path, int flags) {
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and the message lives in it.
        // So the text is copied first and the handle closed after; without a handle the result
        // code supplies the text.
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (db)
            sqlite3_close_v2(db);
        return fail(std::move(message));
    }
    return Connection(db);
}

Result<Connection> Connection::open_read_write(const std::string &path) {
    return open(path,
                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<void> Connection::exec_batch(const std::string &sql) {
    char *err = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string message = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        return fail(std::move(message));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    auto stmt = prepare_raw(*this, sql, 0);
    if (!stmt)
        return std::unexpected(stmt.error());
    return Statement(*stmt, db_);
}

Result<Statement> Connection::prepare_persistent(std::string_view sql) {
    auto stmt = prepare_raw(*this, sql, SQLITE_PREPARE_PERSISTENT);
    if (!stmt)
        return std::unexpected(stmt.error());
    return Statement(*stmt, db_);
}

Result<std::int64_t> Connection::execute(std::string_view sql, std::span<const Param> params) {
    auto stmt = prepare(sql);
    if (!stmt)
        return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(params); !bound)
        return std::unexpected(bound.error());
    const int rc = sqlite3_step(stmt->raw());
    if (rc == SQLITE_ROW)
        return fail("Execute returned results - did you mean to call query?");
    if (rc != SQLITE_DONE)
        return fail(last_error());
    // The count is that of the latest INSERT, UPDATE or DELETE on the connection, so it means
    // nothing after another kind of statement. Rows removed by REPLACE are not counted:
    // overwriting one row gives 1.
    return sqlite3_changes64(db_);
}

void Connection::set_busy_timeout(int ms) {
    sqlite3_busy_timeout(db_, ms);
}

void Connection::enable_extended_codes() {
    sqlite3_extended_result_codes(db_, 1);
}

// Asks SQLite instead of tracking BEGIN, so the answer stays right when SQLite rolls back by
// itself after an error.
bool Connection::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

// The text belongs to the most recent call on the connection, so read it before making another.
std::string Connection::last_error() const {
    return db_ ? sqlite3_errmsg(db_) : "no connection";
}

// ---- Statement ----

Statement::~Statement() {
    if (stmt_)
        sqlite3_finalize(stmt_);
}

Statement &Statement::operator=(Statement &&other) noexcept {
    if (this != &other) {
        if (stmt_)
            sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = other.db_;
        finished_ = other.finished_;
    }
    return *this;
}

Result<void> Statement::run(std::span<const Param> params) {
    // SQLite refuses new values on a statement that is still being stepped, so the reset comes
    // first. Clearing the bindings makes a skipped parameter NULL instead of keeping the value of
    // the previous run.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    finished_ = false;
    if (auto bound = bind(params); !bound)
        return bound;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return fail("Execute returned results - did you mean to call query?");
    if (rc != SQLITE_DONE)
        return fail(sqlite3_errmsg(db_));
    return {};
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    finished_ = false;
}

Result<void> Statement::bind(std::span<const Param> params) {
    const int expected = sqlite3_bind_parameter_count(stmt_);
    // The count is the highest parameter number: a statement using ?1 and ?3 needs three values,
    // the second of which can be Param::skip().
    if (static_cast<size_t>(expected) != params.size())
        return fail(fmt::format("wrong number of parameters: given {}, the statement has {}",
                                params.size(), expected));
    for (size_t i = 0; i < params.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        const Param &p = params[i];
        int rc = SQLITE_OK;
        switch (p.kind()) {
        case Param::Kind::Skip:
            break;
        case Param::Kind::Null:
            rc = sqlite3_bind_null(stmt_, n);
            break;
        case Param::Kind::Text: {
            const auto t = p.text_value();
            // SQLITE_TRANSIENT makes SQLite copy the text, so the view inside the Param has to
            // live only until this call returns.
            rc = sqlite3_bind_text64(stmt_, n, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        case Param::Kind::Integer:
            rc = sqlite3_bind_int64(stmt_, n, p.int_value());
            break;
        case Param::Kind::Real:
            rc = sqlite3_bind_double(stmt_, n, p.real_value());
            break;
        }
        if (rc != SQLITE_OK)
            return fail(sqlite3_errmsg(db_));
    }
    return {};
}

Result<bool> Statement::next_row() {
    if (finished_)
        return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    // Remembered because stepping a finished statement again would restart the query and deliver
    // the first row once more.
    finished_ = true;
    if (rc == SQLITE_DONE) {
        sqlite3_reset(stmt_);
        return false;
    }
    // Copied before the reset, since further calls on the connection may replace the message.
    std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    return fail(std::move(message));
}

Result<void> Statement::first_row() {
    auto row = next_row();
    if (!row)
        return std::unexpected(row.error());
    if (!*row)
        return fail("Query returned no rows");
    return {};
}

Result<std::string> Statement::text(int col) const {
    const int type = sqlite3_column_type(stmt_, col);
    if (type != SQLITE_TEXT)
        return bad_column(col, "TEXT", type);
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, col));
    // The byte count is asked for after the text, as SQLite advises, and it keeps text with
    // embedded zero bytes whole.
    const int n = sqlite3_column_bytes(stmt_, col);
    std::string_view bytes(p ? p : "", p ? static_cast<size_t>(n) : 0);
    if (!platform::text::is_valid_utf8(bytes))
        return fail(fmt::format("column {}: invalid UTF-8", col));
    return std::string(bytes);
}

Result<std::optional<std::string>> Statement::opt_text(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL)
        return std::optional<std::string>{};
    auto t = text(col);
    if (!t)
        return std::unexpected(t.error());
    return std::optional<std::string>(std::move(*t));
}

Result<std::int64_t> Statement::i64(int col) const {
    const int type = sqlite3_column_type(stmt_, col);
    // SQLite itself would convert, turning the text "12" into 12; here anything but a stored
    // integer is an error.
    if (type != SQLITE_INTEGER)
        return bad_column(col, "INTEGER", type);
    return sqlite3_column_int64(stmt_, col);
}

Result<std::int32_t> Statement::i32(int col) const {
    auto v = i64(col);
    if (!v)
        return std::unexpected(v.error());
    if (*v < std::numeric_limits<std::int32_t>::min() ||
        *v > std::numeric_limits<std::int32_t>::max())
        return fail(fmt::format("column {}: {} is out of range for a 32-bit integer", col, *v));
    return static_cast<std::int32_t>(*v);
}

Result<bool> Statement::flag(int col) const {
    auto v = i32(col);
    if (!v)
        return std::unexpected(v.error());
    return *v != 0;
}

// Accepts the full 64-bit range: 4294967296 is true here, while flag() fails on it as out of
// range.
Result<bool> Statement::wide_flag(int col) const {
    auto v = i64(col);
    if (!v)
        return std::unexpected(v.error());
    return *v != 0;
}

Result<double> Statement::f64(int col) const {
    const int type = sqlite3_column_type(stmt_, col);
    if (type == SQLITE_FLOAT)
        return sqlite3_column_double(stmt_, col);
    // A whole number such as 180 may be stored as INTEGER, depending on the column's declared
    // type, so it is accepted as well.
    if (type == SQLITE_INTEGER)
        return static_cast<double>(sqlite3_column_int64(stmt_, col));
    return bad_column(col, "a number", type);
}

Result<float> Statement::f32(int col) const {
    auto v = f64(col);
    if (!v)
        return std::unexpected(v.error());
    return static_cast<float>(*v);
}

bool Statement::is_null(int col) const {
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

Result<std::optional<float>> Statement::opt_f32(int col) const {
    if (is_null(col))
        return std::optional<float>{};
    auto v = f32(col);
    if (!v)
        return std::unexpected(v.error());
    return std::optional<float>(*v);
}

// ---- StatementCache ----

StatementCache::Lease::~Lease() {
    // A moved-from lease holds no statement and must not lower the count a second time.
    if (!stmt_)
        return;
    stmt_->reset();
    --owner_->leased_;
}

Result<StatementCache::Lease> StatementCache::get(Connection &conn, std::string_view sql) {
    auto found = kept_.find(sql);
    if (found == kept_.end()) {
        auto stmt = conn.prepare_persistent(sql);
        if (!stmt)
            return std::unexpected(stmt.error());
        // Leases point into the map, so it is emptied only when none is out; until then it may
        // grow past the limit. With 64 texts kept and no lease, the 65th clears them all and is
        // then kept alone. The new statement is prepared before this, so a bad text costs no kept
        // one.
        if (kept_.size() >= kMaxStatements && leased_ == 0)
            kept_.clear();
        found = kept_.emplace(std::string(sql), std::move(*stmt)).first;
    }
    ++leased_;
    // The address stays valid while other texts are added, because unordered_map does not move its
    // elements on a rehash.
    return Lease(&found->second, this);
}

} // namespace zorvi::db
