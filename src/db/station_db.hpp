#pragma once
// The station database zorvi.db: one connection behind one non-recursive mutex, shared by
// every copy of the handle. Each operation locks for its statements only and never calls
// another operation while holding the lock.
//
// Failures that an operation swallows for its callers are still logged (target app_lib::db,
// "[db] {operation} failed: {message}") and returned; a skipped unreadable row logs a warning.
// No log carries a bound value, a settings value or a profile text.
#include "db/sqlite.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"
#include "records/automation_log_entry.hpp"
#include "records/broadcast_config_row.hpp"
#include "records/library_records.hpp"
#include "records/queue_row.hpp"
#include "records/slot_pad_records.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::db {

inline constexpr std::string_view kLogTarget = "app_lib::db";
inline constexpr std::string_view kDatabaseFileName = "zorvi.db";
inline constexpr int kBusyTimeoutMs = 5000;

class StationDb {
public:
    // Creates the folder (0700), the file (0600) when missing, opens, migrates to the current
    // layout. The error is the file system's or SQLite's message.
    static Result<StationDb> open(const std::filesystem::path &folder);

    // ---- settings ----
    // Absent when no row holds the key or its value is not UTF-8 TEXT; an error when the
    // statement failed (callers that rewrite a record must not treat that as absent).
    Result<std::optional<std::string>> setting_get(std::string_view key) const;
    Result<void> setting_set(std::string_view key, std::string_view value) const;
    Result<void> setting_delete(std::string_view key) const;

    // ---- play queue ----
    std::vector<records::QueueRow> queue_load() const;
    // Replaces the whole queue in one transaction; on any failure the old rows stay. The queue
    // logs its own failures (once per run of them), so `logged` false leaves the log to it.
    Result<void> queue_save(const std::vector<records::QueueRow> &rows, bool logged = true) const;

    // ---- broadcast profiles ----
    std::optional<records::BroadcastConfigRow> broadcast_config_get(std::string_view id) const;
    // The same read, telling a failed statement (logged) from an absent profile.
    Result<std::optional<records::BroadcastConfigRow>>
    broadcast_config_fetch(std::string_view id) const;
    std::vector<records::BroadcastConfigRow> broadcast_config_list() const;
    // True when a row was deleted.
    bool broadcast_config_delete(std::string_view id) const;
    // The same delete, telling a failed statement (logged) from no such row.
    Result<bool> broadcast_config_remove(std::string_view id) const;
    Result<void> broadcast_config_insert(const records::BroadcastConfigRow &row) const;
    // Leaves exactly the given profile active (none for an unknown id); on any failure the
    // previous flags stay.
    Result<void> broadcast_config_set_active(std::string_view id) const;

    // ---- playout and automation logs (playout_log.cpp) ----
    // Failed statements are logged; an insert or a clear also returns its failure, a read gives
    // the rows read so far.
    Result<void> playout_log_insert(const records::PlayoutLogEntry &entry) const;
    // Newest insert first. Empty or blank filters are no filter; "%" and "_" in the query act
    // as wildcards; a negative limit lists every match.
    std::vector<records::PlayoutLogEntry>
    playout_log_search(std::int64_t limit, std::optional<std::string_view> query,
                       std::optional<std::string_view> start,
                       std::optional<std::string_view> end) const;
    // Both bounds inclusive and always applied; by timestamp_utc ascending.
    std::vector<records::PlayoutLogEntry>
    playout_log_range(std::string_view start, std::string_view end, std::int64_t limit) const;
    // By played_at_unix_secs ascending.
    std::vector<records::PlayoutLogEntry> playout_log_since(std::int64_t unix_secs) const;
    // The same plays, only what the repeat windows compare, read from one covering index.
    std::vector<records::PlayoutPlay> playout_plays_since(std::int64_t unix_secs) const;
    Result<void> playout_log_clear() const;
    Result<void> automation_log_insert(const records::NewAutomationLogEntry &entry) const;
    // Newest first.
    std::vector<records::AutomationLogEntry> automation_log_get(std::int64_t limit) const;
    Result<void> automation_log_clear() const;

    // ---- input-slot configurations ----
    // By sort_order ascending; unreadable rows (a sort order outside 32 bits) are left out.
    std::vector<records::DbMicSlotConfig> mic_slot_list() const;
    // Inserts the row, or updates the other six columns of the row with its slot key in place.
    Result<void> mic_slot_upsert(const records::DbMicSlotConfig &config) const;
    Result<void> mic_slot_delete(std::string_view slot_key) const;

    // ---- conventions for the table operations ----

    // Runs fn(Connection&) under the connection lock.
    template <typename F> decltype(auto) with_connection(F &&fn) const {
        std::lock_guard lock(shared_->mutex);
        return fn(shared_->connection);
    }

    // Listing: every readable row in statement order. An unreadable row is skipped (warned);
    // a failing statement ends the list with the rows read so far (logged).
    // `read` is Result<Row>(const Statement&).
    template <typename Row, typename Read>
    std::vector<Row> list_rows(std::string_view operation, std::string_view sql,
                               std::span<const Param> params, Read &&read) const {
        std::vector<Row> rows;
        std::lock_guard lock(shared_->mutex);
        auto stmt = shared_->connection.prepare(sql);
        if (!stmt) {
            log_failure(operation, stmt.error().text());
            return rows;
        }
        if (auto bound = stmt->bind(params); !bound) {
            log_failure(operation, bound.error().text());
            return rows;
        }
        for (;;) {
            auto more = sqlite_rows_next(*stmt);
            if (!more) {
                log_failure(operation, more.error().text());
                break;
            }
            if (!*more)
                break;
            Result<Row> row = read(*stmt);
            if (!row) {
                log_skipped_row(operation);
                continue;
            }
            rows.push_back(std::move(*row));
        }
        return rows;
    }

    // Fetch of one row: absent for no row and for an unreadable row (warned), an error for a
    // failed statement (logged).
    template <typename Row, typename Read>
    Result<std::optional<Row>> fetch_row(std::string_view operation, std::string_view sql,
                                         std::span<const Param> params, Read &&read) const {
        std::lock_guard lock(shared_->mutex);
        // Kept prepared: these are the studio's frequent point reads (its settings on each
        // answer of get_settings), and preparing costs more than the lookup.
        auto stmt = shared_->reads.get(shared_->connection, sql);
        if (!stmt)
            return logged_failure(operation, stmt.error());
        if (auto bound = (*stmt)->bind(params); !bound)
            return logged_failure(operation, bound.error());
        auto more = sqlite_rows_next(**stmt);
        if (!more)
            return logged_failure(operation, more.error());
        if (!*more)
            return std::optional<Row>{};
        Result<Row> row = read(**stmt);
        if (!row) {
            log_skipped_row(operation);
            return std::optional<Row>{};
        }
        return std::optional<Row>(std::move(*row));
    }

    // Single-statement write; gives the changed-row count. Failures are logged.
    Result<std::int64_t> write(std::string_view operation, std::string_view sql,
                               std::span<const Param> params) const;

    // BEGIN DEFERRED, fn(Connection&) -> Result<void>, COMMIT, in one hold of the lock.
    // A failed BEGIN runs nothing; a failure of fn or of COMMIT rolls back. Failures are
    // returned, and logged unless `logged` is false.
    template <typename F>
    Result<void> transaction(std::string_view operation, F &&fn, bool logged = true) const {
        std::lock_guard lock(shared_->mutex);
        Connection &conn = shared_->connection;
        auto failed = [&](const Error &error) -> std::unexpected<Error> {
            if (logged)
                log_failure(operation, error.text());
            return std::unexpected(error);
        };
        if (auto begun = conn.exec_batch("BEGIN DEFERRED"); !begun)
            return failed(begun.error());
        Result<void> body = fn(conn);
        if (!body) {
            roll_back(conn);
            return failed(body.error());
        }
        if (auto committed = conn.exec_batch("COMMIT"); !committed) {
            if (conn.in_transaction())
                roll_back(conn);
            return failed(committed.error());
        }
        return {};
    }

    // Copies every committed page of the write-ahead log into the main file and empties the
    // log, so the file alone holds the whole station; the connection stays open.
    Result<void> checkpoint() const;

    static void log_failure(std::string_view operation, std::string_view message);
    static void log_skipped_row(std::string_view operation);

private:
    struct Shared {
        std::mutex mutex;
        Connection connection;
        // The kept statements of fetch_row, finalised before the connection closes; guarded by
        // mutex.
        StatementCache reads;
    };

    explicit StationDb(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    static std::unexpected<Error> logged_failure(std::string_view operation, const Error &error) {
        log_failure(operation, error.text());
        return std::unexpected(error);
    }
    static void roll_back(Connection &conn);

    std::shared_ptr<Shared> shared_;
};

} // namespace zorvi::db
