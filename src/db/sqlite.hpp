#pragma once
// Thin RAII layer over the SQLite C API with the conventions every station table follows:
// statements prepared and finalised per call (or kept per connection where a read is hot),
// parameters bound by number after a count check, strict column reading rules, and a stepping
// helper that stays at the end once it got there.
#include "platform/error.hpp"
#include "platform/text/utf8.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace zorvi::db {

// One parameter value. `skip()` leaves its number unbound (NULL), for statements that use
// only some of their numbered parameters.
class Param {
public:
    enum class Kind : std::uint8_t { Skip, Null, Text, Integer, Real };

    static Param skip() { return Param(Kind::Skip); }
    static Param null() { return Param(Kind::Null); }
    static Param text(std::string_view v) {
        Param p(Kind::Text);
        p.text_ = v;
        return p;
    }
    static Param opt_text(const std::optional<std::string> &v) { return v ? text(*v) : null(); }
    static Param i64(std::int64_t v) {
        Param p(Kind::Integer);
        p.int_ = v;
        return p;
    }
    // Unsigned 64-bit values are stored reinterpreted as signed.
    static Param u64(std::uint64_t v) { return i64(static_cast<std::int64_t>(v)); }
    static Param i32(std::int32_t v) { return i64(v); }
    static Param flag(bool v) { return i64(v ? 1 : 0); }
    static Param f64(double v) {
        Param p(Kind::Real);
        p.real_ = v;
        return p;
    }
    static Param f32(float v) { return f64(static_cast<double>(v)); }
    static Param opt_f32(std::optional<float> v) { return v ? f32(*v) : null(); }

    Kind kind() const { return kind_; }
    std::string_view text_value() const { return text_; }
    std::int64_t int_value() const { return int_; }
    double real_value() const { return real_; }

private:
    explicit Param(Kind k) : kind_(k) {}
    Kind kind_;
    std::string_view text_;
    std::int64_t int_ = 0;
    double real_ = 0.0;
};

class Statement;

// Owns one open connection; closed on destruction.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(Connection &&other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Connection &operator=(Connection &&other) noexcept;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Opens `path` with the given SQLITE_OPEN_* flags; the error is SQLite's message.
    static Result<Connection> open(const std::string &path, int flags);
    // Read-write, created when missing, URI names allowed, no SQLite mutex (the caller locks):
    // the mode every station database uses.
    static Result<Connection> open_read_write(const std::string &path);

    bool is_open() const { return db_ != nullptr; }
    sqlite3 *raw() const { return db_; }

    // Runs a batch of statements one after the other; the first failure stops it.
    Result<void> exec_batch(const std::string &sql);
    Result<Statement> prepare(std::string_view sql);
    // For a statement kept across calls: SQLite plans its memory for a long life.
    Result<Statement> prepare_persistent(std::string_view sql);

    // Single-statement write: prepares, binds, steps once. A statement that returns a row is
    // refused. Gives the changed-row count.
    Result<std::int64_t> execute(std::string_view sql, std::span<const Param> params = {});

    void set_busy_timeout(int ms);
    void enable_extended_codes();
    // True while an explicit transaction is open.
    bool in_transaction() const;
    std::string last_error() const;

private:
    explicit Connection(sqlite3 *db) : db_(db) {}
    sqlite3 *db_ = nullptr;
};

// One prepared statement; finalised on destruction.
class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement &&other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), finished_(other.finished_) {}
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Binds params[i] to number i+1. The number of values must equal the statement's highest
    // parameter number.
    Result<void> bind(std::span<const Param> params);
    Result<void> bind(std::initializer_list<Param> params) {
        return bind(std::span<const Param>(params.begin(), params.size()));
    }

    // One write with these values; the statement is reset first, so a loop prepares it once.
    Result<void> run(std::span<const Param> params);
    // Back to before the first step with every parameter NULL; ends the statement's read.
    void reset();

    // Steps once: true with a row, false at the end. At the end or on a failure the statement
    // is reset, and every later call reports the end.
    Result<bool> next_row();
    // Steps once and requires a row ("Query returned no rows").
    Result<void> first_row();

    // Column reading rules. Each failure means the row is unreadable.
    Result<std::string> text(int col) const;
    Result<std::optional<std::string>> opt_text(int col) const;
    Result<std::int64_t> i64(int col) const;
    Result<std::int32_t> i32(int col) const;
    Result<bool> flag(int col) const;
    Result<bool> wide_flag(int col) const;
    Result<double> f64(int col) const;
    Result<float> f32(int col) const;
    Result<std::optional<float>> opt_f32(int col) const;
    bool is_null(int col) const;

    sqlite3_stmt *raw() const { return stmt_; }

private:
    friend class Connection;
    Statement(sqlite3_stmt *stmt, sqlite3 *db) : stmt_(stmt), db_(db) {}
    sqlite3_stmt *stmt_ = nullptr;
    sqlite3 *db_ = nullptr;
    bool finished_ = false;
};

// Statements kept prepared on one connection, by their text, so a hot read pays for parsing
// and planning once. A lease resets its statement when it ends: no read stays open between
// calls, so other connections' writes and checkpoints never wait on a kept statement. Not
// thread-safe: the caller's lock of the connection covers it.
class StatementCache {
public:
    class Lease {
    public:
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Lease(Lease &&other) noexcept
            : stmt_(std::exchange(other.stmt_, nullptr)), owner_(other.owner_) {}
        Lease &operator=(Lease &&) = delete;
        ~Lease();
        Statement &operator*() const { return *stmt_; }
        Statement *operator->() const { return stmt_; }

    private:
        friend class StatementCache;
        Lease(Statement *stmt, StatementCache *owner) : stmt_(stmt), owner_(owner) {}
        Statement *stmt_;
        StatementCache *owner_;
    };

    // Bounds the kept texts: statements built from filter pieces come in many variants.
    static constexpr std::size_t kMaxStatements = 64;

    // The kept statement for `sql`, prepared on first use. A failed prepare keeps nothing.
    Result<Lease> get(Connection &conn, std::string_view sql);
    // Finalises every kept statement; none may be leased.
    void clear() { kept_.clear(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, Statement, Hash, std::equal_to<>> kept_;
    int leased_ = 0;
};

// The stepping helpers under the names the table code uses.
inline Result<bool> sqlite_rows_next(Statement &stmt) {
    return stmt.next_row();
}
inline Result<void> sqlite_query_first_row(Statement &stmt) {
    return stmt.first_row();
}

} // namespace zorvi::db
