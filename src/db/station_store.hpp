#pragma once
// The station store: the open zorvi.db and its settings writer, behind narrow calls for
// settings, the session, the play queue, the playout and automation logs and the broadcast
// profiles.
#include "db/settings_writer.hpp"
#include "db/station_db.hpp"
#include "platform/error.hpp"
#include "records/automation_log_entry.hpp"
#include "records/broadcast_config_row.hpp"
#include "records/library_records.hpp"
#include "records/queue_row.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvi::db {

// The answer of every write while no station database is open.
inline constexpr std::string_view kDatabaseNotReady = "Database is not ready or failed to open";

// Any thread may call any method. mutex_ guards only which database is open: it is held to
// copy the handle and never while a statement runs or another lock is taken; each statement
// then takes the connection lock inside StationDb, and the writer thread takes only that one.
// Lock order: queue_save_mutex_ (save_queue_from only), the caller's locks taken by its
// snapshot, mutex_, the connection lock. A failed write is logged at error level (target
// app_lib::db) and returned. While no database is open, every call that returns a Result
// fails with kDatabaseNotReady (logged for writes only, so a read-modify-write never takes
// "no database" for "absent"), and the listings are empty.
class StationStore {
public:
    StationStore() = default;
    ~StationStore();
    StationStore(const StationStore &) = delete;
    StationStore &operator=(const StationStore &) = delete;

    // Opens zorvi.db in `folder` (see StationDb::open) with its settings writer. On failure
    // the store stays closed; the error is the file system's or SQLite's message.
    Result<void> open(const std::filesystem::path &folder);
    // Takes a database that is already open, with a writer of its own.
    void attach(StationDb db);
    bool is_open() const;
    // The handle itself, for the parts that keep their own copy (the playlist store and,
    // until it moves onto this store, the broadcast control with the shared writer).
    std::optional<StationDb> database() const;
    std::shared_ptr<SettingsWriter> settings_writer() const;

    // ---- settings ----
    // Absent for no row.
    Result<std::optional<std::string>> read_setting(std::string_view key) const;
    Result<void> write_setting(std::string_view key, std::string_view value) const;
    // Every pair in one transaction under `operation`'s name; the first failure rolls back.
    Result<void>
    write_settings(std::string_view operation,
                   std::span<const std::pair<std::string_view, std::string_view>> pairs) const;
    // Every key in one statement.
    Result<void> delete_settings(std::string_view operation,
                                 std::span<const std::string_view> keys) const;
    // Queued on the writer (the latest value of a key wins); never waits on the database.
    Result<void> submit_setting(std::string_view key, std::string value) const;
    // Returns once everything submitted so far is written (or failed and was logged).
    void drain_writes() const;

    // ---- session state ----
    Result<std::optional<std::string>> load_session() const;
    Result<void> submit_session(std::string text) const;
    Result<void> store_session(std::string_view text) const;

    // ---- play queue ----
    // Unreadable rows are skipped (warned); empty without a database.
    std::vector<records::QueueRow> load_queue() const;
    // Replaces the stored queue in one transaction; on failure the old rows stay. `logged`
    // false leaves the failure's log line to the caller.
    Result<void> save_queue(const std::vector<records::QueueRow> &rows, bool logged = true) const;
    // save_queue(rows()) with the snapshot and the save in one hold of the queue-save lock, so
    // of two savers racing, the later snapshot is always the one stored.
    template <class F> Result<void> save_queue_from(F &&rows, bool logged = true) const {
        std::lock_guard lock(queue_save_mutex_);
        return save_queue(rows(), logged);
    }

    // ---- close ----
    // Checkpoints the open database (see StationDb::checkpoint); nothing without one.
    Result<void> checkpoint() const;

    // ---- playout log ----
    Result<void> append_playout(const records::PlayoutLogEntry &entry) const;
    // The listings give the rows read before a failing statement (logged); see StationDb.
    std::vector<records::PlayoutLogEntry> search_playout(std::int64_t limit,
                                                         std::optional<std::string_view> query,
                                                         std::optional<std::string_view> start,
                                                         std::optional<std::string_view> end) const;
    std::vector<records::PlayoutLogEntry>
    playout_range(std::string_view start, std::string_view end, std::int64_t limit) const;
    // Plays at or after `unix_secs`, oldest first, as the repeat windows compare them.
    std::vector<records::PlayoutPlay> playout_plays_since(std::uint64_t unix_secs) const;
    Result<void> clear_playout() const;

    // ---- automation log ----
    Result<void> append_automation(const records::NewAutomationLogEntry &entry) const;
    std::vector<records::AutomationLogEntry> automation_log(std::int64_t limit) const;
    Result<void> clear_automation() const;

    // ---- broadcast profiles ----
    // Stores a new inactive profile under a fresh id and gives that id.
    Result<std::string> save_profile(std::string_view name, std::string config_json) const;
    // Absent for an unknown id or an unreadable row (warned).
    Result<std::optional<records::BroadcastConfigRow>> load_profile(std::string_view id) const;
    // Leaves exactly this profile active (none for an unknown id).
    Result<void> activate_profile(std::string_view id) const;
    // True when a profile was deleted.
    Result<bool> delete_profile(std::string_view id) const;
    // By name; a failing statement ends the list (logged), as the other listings do.
    Result<std::vector<records::BroadcastConfigRow>> list_profiles() const;

private:
    struct Open {
        StationDb db;
        std::shared_ptr<SettingsWriter> writer;
    };
    std::shared_ptr<const Open> current() const;
    // The open database, or kDatabaseNotReady logged as the failure of `operation`.
    Result<std::shared_ptr<const Open>> for_write(std::string_view operation) const;

    mutable std::mutex queue_save_mutex_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Open> open_;
};

} // namespace zorvi::db
