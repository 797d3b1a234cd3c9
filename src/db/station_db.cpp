/*
 * Opens the station database and reads and writes its settings, play queue, broadcast profiles and
 * input-slot rows. open() prepares the folder and file modes, sets up the connection, then creates
 * and migrates the schema, all before a StationDb exists to call. Single writes go through
 * write(), which locks the shared mutex; multi-step changes go through transaction(); table reads
 * hand a row reader to fetch_row() or list_rows(). A reader picks columns by position, so it must
 * change together with its SELECT.
 */
#include "db/station_db.hpp"

#include "db/schema.hpp"
#include "platform/paths.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zorvi::db {
namespace {

namespace fs = std::filesystem;
using records::BroadcastConfigRow;
using records::QueueRow;

// READWRITE | CREATE | URI | NOMUTEX: our own mutex serialises all use of the connection.
constexpr int kOpenFlags = 0x8046;
// The bits are 0x2, 0x4, 0x40 and 0x8000, which add up to 0x8046; the build stops if the SQLite
// header disagrees.
static_assert(kOpenFlags ==
              (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));

// Creates a missing database file with mode 0600 before SQLite sees it, so the file (and the
// -wal and -shm files, which SQLite gives the same mode) is private from the first byte.
void create_private_file(const fs::path &file) {
    // O_EXCL makes this fail on a file or link that is already there, leaving it untouched. No
    // error is returned: if nothing could be created, the SQLite open that follows meets the same
    // path and reports the problem.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// An existing file made with a looser mode (an older build, a copy) becomes 0600. Only a regular
// file is changed, never through a link; a folder or link in its place is left for SQLite to
// report. A file whose mode cannot be changed still opens: the failure is logged.
void tighten_if_regular(const std::string &path) {
    struct stat st {};
    // The mask keeps the permission bits and drops the file type: 0644 differs from 0600 and is
    // changed, while 0600 returns early. A missing file fails lstat and is skipped without a log
    // line.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) == 0600)
        return;
    if (::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0)
        StationDb::log_failure("open: set mode 0600 of " + path, std::strerror(errno));
}

// Statements whose failure is part of the design (columns that exist already); the text is
// kept for debugging only.
void run_ignoring_failure(Connection &conn, std::string_view sql) {
    if (auto r = conn.exec_batch(std::string(sql)); !r)
        log::debug(kLogTarget, "[db] open: ignored: {}", r.error().text());
}

void set_user_version(Connection &conn, int version) {
    if (auto r = conn.exec_batch("PRAGMA user_version = " + std::to_string(version) + ";"); !r)
        StationDb::log_failure("open: set user_version", r.error().text());
}

// SQLite keeps this number in the database header, where a new file has 0. A failed read also
// gives 0, which makes migrate() run every step from the start.
std::int32_t read_user_version(Connection &conn) {
    auto stmt = conn.prepare("PRAGMA user_version");
    if (!stmt)
        return 0;
    if (!sqlite_query_first_row(*stmt))
        return 0;
    auto v = stmt->i32(0);
    return v ? *v : 0;
}

// Brings the schema to version 4 step by step, recording each finished step so that an interrupted
// upgrade continues from there. Version 2, for example, skips the column statements, runs the
// automation log batch, then records 3 and 4. Version 0 or below takes every step, and 4 or above
// returns at once. A new step needs the bound of that early return raised too, or databases
// already at 4 would never reach it.
Result<void> migrate(Connection &conn, std::int32_t version) {
    if (version < 0)
        version = 0;
    if (version > 3)
        return {};
    if (version <= 0)
        set_user_version(conn, 1);
    if (version <= 1) {
        for (auto sql : schema::kScheduleBlockColumns)
            run_ignoring_failure(conn, sql);
        set_user_version(conn, 2);
    }
    if (version <= 2) {
        // Unlike the column statements, a failure here ends the open. Version 3 is not recorded
        // then, so the next open tries the batch again.
        if (auto r = conn.exec_batch(schema::kAutomationLogBatch); !r)
            return r;
        set_user_version(conn, 3);
    }
    set_user_version(conn, 4);
    return {};
}

// Collects every column before filling the row, so a failure returns its error and never a
// half-filled row. Only artist, album and bpm may be NULL.
Result<QueueRow> read_queue_row(const Statement &s) {
    QueueRow row;
    auto slot_id = s.text(0);
    if (!slot_id)
        return std::unexpected(slot_id.error());
    auto path = s.text(1);
    if (!path)
        return std::unexpected(path.error());
    auto title = s.text(2);
    if (!title)
        return std::unexpected(title.error());
    auto artist = s.opt_text(3);
    if (!artist)
        return std::unexpected(artist.error());
    auto album = s.opt_text(4);
    if (!album)
        return std::unexpected(album.error());
    auto duration = s.f64(5);
    if (!duration)
        return std::unexpected(duration.error());
    auto bpm = s.opt_f32(6);
    if (!bpm)
        return std::unexpected(bpm.error());
    auto priority = s.text(7);
    if (!priority)
        return std::unexpected(priority.error());
    auto sort_order = s.i64(8);
    if (!sort_order)
        return std::unexpected(sort_order.error());
    row.slot_id = std::move(*slot_id);
    row.path = std::move(*path);
    row.title = std::move(*title);
    row.artist = std::move(*artist);
    row.album = std::move(*album);
    row.duration_secs = *duration;
    row.bpm = *bpm;
    row.priority = std::move(*priority);
    row.sort_order = *sort_order;
    return row;
}

Result<BroadcastConfigRow> read_profile_row(const Statement &s) {
    auto id = s.text(0);
    if (!id)
        return std::unexpected(id.error());
    auto name = s.text(1);
    if (!name)
        return std::unexpected(name.error());
    auto config = s.text(2);
    if (!config)
        return std::unexpected(config.error());
    // Any nonzero 32-bit integer counts as active; NULL is an error, not false.
    auto active = s.flag(3);
    if (!active)
        return std::unexpected(active.error());
    return BroadcastConfigRow{std::move(*id), std::move(*name), std::move(*config), *active};
}

constexpr std::string_view kQueueLoad =
    "SELECT slot_id, path, title, artist, album, duration_secs, bpm, priority, sort_order "
    "FROM broadcast_queue ORDER BY sort_order ASC";
constexpr std::string_view kQueueInsert =
    "INSERT INTO broadcast_queue (slot_id, path, title, artist, album, duration_secs, bpm, "
    "priority, sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view kProfileGet =
    "SELECT id, name, config_json, is_active FROM broadcast_configs WHERE id=?1";
constexpr std::string_view kProfileList =
    "SELECT id, name, config_json, is_active FROM broadcast_configs ORDER BY name ASC";

} // namespace

void StationDb::log_failure(std::string_view operation, std::string_view message) {
    log::error(kLogTarget, "[db] {} failed: {}", operation, message);
}

void StationDb::log_skipped_row(std::string_view operation) {
    log::warn(kLogTarget, "[db] {}: skipped unreadable row", operation);
}

void StationDb::roll_back(Connection &conn) {
    // ROLLBACK also fails when SQLite has already undone the transaction by itself, as it can
    // after a full disk, so the failure is logged and not passed on.
    if (auto r = conn.exec_batch("ROLLBACK"); !r)
        log_failure("rollback", r.error().text());
}

Result<StationDb> StationDb::open(const fs::path &folder) {
    std::error_code ec;
    // Absolute, so that the URI flag never reads the name as a "file:" URI.
    fs::path dir = fs::absolute(folder, ec);
    if (ec)
        return fail(ec.message());
    if (auto made = platform::create_private_dir(dir); !made)
        return std::unexpected(made.error());
    const fs::path file = dir / kDatabaseFileName;
    create_private_file(file);
    // The -wal and -shm files can remain from an earlier run with the mode they had then.
    for (const char *suffix : {"", "-wal", "-shm"})
        tighten_if_regular(file.string() + suffix);

    auto opened = Connection::open(file.string(), kOpenFlags);
    if (!opened)
        return std::unexpected(opened.error());
    // From here on an early return closes the connection, because its owner, this local or later
    // the Shared object, is destroyed.
    Connection conn = std::move(*opened);
    conn.enable_extended_codes();
    // Set before the journal switch, which needs a lock on the file: if another process holds one,
    // SQLite retries for this long before it gives up.
    conn.set_busy_timeout(kBusyTimeoutMs);
    // journal_mode answers with a row, so both pragmas run as batches.
    if (auto r = conn.exec_batch("PRAGMA journal_mode = WAL;"); !r)
        return std::unexpected(r.error());
    // With the write-ahead journal, NORMAL keeps the file sound across a crash and spares a disk
    // flush per commit (the queue is rewritten on every change). A power cut may lose the last
    // commits, never the database.
    if (auto r = conn.exec_batch("PRAGMA synchronous = NORMAL;"); !r)
        return std::unexpected(r.error());
    // SQLite keeps this setting per connection and ignores a change inside a transaction, so it is
    // made on every open, before the schema work.
    if (auto r = conn.exec_batch("PRAGMA foreign_keys = ON;"); !r)
        return std::unexpected(r.error());

    auto shared = std::make_shared<Shared>();
    shared->connection = std::move(conn);
    {
        std::lock_guard lock(shared->mutex);
        Connection &c = shared->connection;
        // These two statements may fail and the open still goes on, while a failing base schema
        // ends it. The index follows the base schema because an index needs its table to exist;
        // its failure is ignored as well.
        run_ignoring_failure(c, schema::kLeadingAlterProgramId);
        run_ignoring_failure(c, schema::kLeadingAlterAutoRecord);
        if (auto r = c.exec_batch(schema::kBaseSchema); !r)
            return std::unexpected(r.error());
        run_ignoring_failure(c, schema::kScheduleProgramIndex);
        if (auto r = migrate(c, read_user_version(c)); !r)
            return std::unexpected(r.error());
    }
    return StationDb(std::move(shared));
}

Result<void> StationDb::checkpoint() const {
    std::lock_guard lock(shared_->mutex);
    // TRUNCATE copies the log into the database and then cuts the -wal file to zero length. The
    // statement is declared after the lock, so it is finalised before the mutex is released.
    auto stmt = shared_->connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!stmt)
        return logged_failure("checkpoint", stmt.error());
    if (auto row = sqlite_query_first_row(*stmt); !row)
        return logged_failure("checkpoint", row.error());
    // The first column is 1 when a reader or writer kept the checkpoint from finishing.
    if (auto busy = stmt->i64(0); busy && *busy != 0)
        return logged_failure("checkpoint", Error{"the write-ahead log is in use"});
    return {};
}

// The lock covers the statement together with its change count, which SQLite keeps per connection;
// another write in between would replace that count. The operation name serves the failure report
// and does not reach SQLite.
Result<std::int64_t> StationDb::write(std::string_view operation, std::string_view sql,
                                      std::span<const Param> params) const {
    std::lock_guard lock(shared_->mutex);
    auto changed = shared_->connection.execute(sql, params);
    if (!changed)
        return logged_failure(operation, changed.error());
    return changed;
}

// ---- settings ----

Result<std::optional<std::string>> StationDb::setting_get(std::string_view key) const {
    const std::array params = {Param::text(key)};
    const std::string operation = "setting_get " + std::string(key);
    // The nested result keeps a failed read apart from a key that has no row.
    return fetch_row<std::string>(operation, "SELECT value FROM settings WHERE key=?1", params,
                                  [](const Statement &s) { return s.text(0); });
}

Result<void> StationDb::setting_set(std::string_view key, std::string_view value) const {
    const std::array params = {Param::text(key), Param::text(value)};
    // The key becomes part of the operation name, so a failure shows which setting was meant; the
    // value is not added.
    auto r = write("setting_set " + std::string(key),
                   "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", params);
    if (!r)
        return std::unexpected(r.error());
    return {};
}

// Deleting a key that has no row succeeds, since the changed-row count from write() is dropped.
Result<void> StationDb::setting_delete(std::string_view key) const {
    const std::array params = {Param::text(key)};
    auto r =
        write("setting_delete " + std::string(key), "DELETE FROM settings WHERE key=?1", params);
    if (!r)
        return std::unexpected(r.error());
    return {};
}

// ---- play queue ----

std::vector<QueueRow> StationDb::queue_load() const {
    return list_rows<QueueRow>("queue_load", kQueueLoad, {}, read_queue_row);
}

// Replaces the whole stored queue in one transaction: all rows are deleted, then the given ones
// inserted, so an empty vector clears the table. The order on the next load comes from each row's
// sort_order, not from its place in the vector. The steps use the connection passed in and not
// write(), which takes the mutex itself.
Result<void> StationDb::queue_save(const std::vector<QueueRow> &rows, bool logged) const {
    return transaction(
        "queue_save",
        [&](Connection &conn) -> Result<void> {
            if (auto r = conn.execute("DELETE FROM broadcast_queue"); !r)
                return std::unexpected(r.error());
            // Prepared once and run for each row, which spares parsing the same text for every
            // entry of a long queue.
            auto insert = conn.prepare(kQueueInsert);
            if (!insert)
                return std::unexpected(insert.error());
            for (const QueueRow &row : rows) {
                const std::array params = {
                    Param::text(row.slot_id),   Param::text(row.path),
                    Param::text(row.title),     Param::opt_text(row.artist),
                    Param::opt_text(row.album), Param::f64(row.duration_secs),
                    Param::opt_f32(row.bpm),    Param::text(row.priority),
                    Param::i64(row.sort_order),
                };
                // The first row that fails ends the loop, and its error goes back to
                // transaction().
                if (auto r = insert->run(params); !r)
                    return std::unexpected(r.error());
            }
            return {};
        },
        logged);
}

// ---- broadcast profiles ----

Result<std::optional<BroadcastConfigRow>>
StationDb::broadcast_config_fetch(std::string_view id) const {
    const std::array params = {Param::text(id)};
    return fetch_row<BroadcastConfigRow>("broadcast_config_get", kProfileGet, params,
                                         read_profile_row);
}

// Gives nullopt both for an unknown id and for a failed read; broadcast_config_fetch() tells the
// two apart.
std::optional<BroadcastConfigRow> StationDb::broadcast_config_get(std::string_view id) const {
    auto row = broadcast_config_fetch(id);
    if (!row)
        return std::nullopt;
    return std::move(*row);
}

std::vector<BroadcastConfigRow> StationDb::broadcast_config_list() const {
    return list_rows<BroadcastConfigRow>("broadcast_config_list", kProfileList, {},
                                         read_profile_row);
}

// An error means the statement failed, and false means that it ran but no profile has this id.
Result<bool> StationDb::broadcast_config_remove(std::string_view id) const {
    const std::array params = {Param::text(id)};
    auto changed =
        write("broadcast_config_delete", "DELETE FROM broadcast_configs WHERE id=?1", params);
    if (!changed)
        return std::unexpected(changed.error());
    return *changed > 0;
}

// Folds a failed statement and an unknown id into the same false; broadcast_config_remove() keeps
// them apart.
bool StationDb::broadcast_config_delete(std::string_view id) const {
    auto removed = broadcast_config_remove(id);
    return removed && *removed;
}

// Writes is_active as given and leaves the other profiles alone; broadcast_config_set_active() is
// what clears their flags.
Result<void> StationDb::broadcast_config_insert(const BroadcastConfigRow &row) const {
    const std::array params = {Param::text(row.id), Param::text(row.name),
                               Param::text(row.config_json), Param::flag(row.is_active)};
    auto r = write("broadcast_config_insert",
                   "INSERT OR REPLACE INTO broadcast_configs (id, name, config_json, is_active) "
                   "VALUES (?1, ?2, ?3, ?4)",
                   params);
    if (!r)
        return std::unexpected(r.error());
    return {};
}

Result<void> StationDb::broadcast_config_set_active(std::string_view id) const {
    return transaction("broadcast_config_set_active", [&](Connection &conn) -> Result<void> {
        // Clearing comes first, because the other order would switch off the chosen profile too.
        // Both updates share one transaction so that the state between them, with no active
        // profile, is not saved alone. An id without a row changes nothing in the second update,
        // which still counts as success.
        if (auto r = conn.execute("UPDATE broadcast_configs SET is_active=0"); !r)
            return std::unexpected(r.error());
        const std::array params = {Param::text(id)};
        if (auto r = conn.execute("UPDATE broadcast_configs SET is_active=1 WHERE id=?1", params);
            !r)
            return std::unexpected(r.error());
        return {};
    });
}

// ---- input-slot configurations ----

namespace {

constexpr std::string_view kMicSlotList =
    "SELECT slot_key, label, slot_type, device_name, url, gain, sort_order FROM mic_slot_configs "
    "ORDER BY sort_order ASC";
// ON CONFLICT updates the existing row in place, where INSERT OR REPLACE would delete it and
// insert a new one. "excluded" names the values that were about to be inserted. SQLite accepts
// this clause only if slot_key has a unique constraint.
constexpr std::string_view kMicSlotUpsert =
    "INSERT INTO mic_slot_configs (slot_key, label, slot_type, device_name, url, gain, "
    "sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(slot_key) DO UPDATE SET "
    "label = excluded.label, slot_type = excluded.slot_type, device_name = excluded.device_name, "
    "url = excluded.url, gain = excluded.gain, sort_order = excluded.sort_order";
constexpr std::string_view kMicSlotDelete = "DELETE FROM mic_slot_configs WHERE slot_key = ?1";

// Only device_name and url may be NULL. The gain is bound as a double by Param::f32() and narrowed
// again here, which gives back the same float for ordinary values.
Result<records::DbMicSlotConfig> read_mic_slot_row(const Statement &s) {
    records::DbMicSlotConfig c;
    ZORVI_TRY(c.slot_key, s.text(0));
    ZORVI_TRY(c.label, s.text(1));
    ZORVI_TRY(c.slot_type, s.text(2));
    ZORVI_TRY(c.device_name, s.opt_text(3));
    ZORVI_TRY(c.url, s.opt_text(4));
    ZORVI_TRY(c.gain, s.f32(5));
    ZORVI_TRY(c.sort_order, s.i32(6));
    return c;
}

} // namespace

std::vector<records::DbMicSlotConfig> StationDb::mic_slot_list() const {
    return list_rows<records::DbMicSlotConfig>("mic_slot_list", kMicSlotList, {},
                                               read_mic_slot_row);
}

// slot_key decides between insert and update, so changing the key of a slot adds a second row and
// leaves the old one in place.
Result<void> StationDb::mic_slot_upsert(const records::DbMicSlotConfig &config) const {
    const std::array params = {Param::text(config.slot_key),  Param::text(config.label),
                               Param::text(config.slot_type), Param::opt_text(config.device_name),
                               Param::opt_text(config.url),   Param::f32(config.gain),
                               Param::i32(config.sort_order)};
    auto r = write("mic_slot_upsert", kMicSlotUpsert, params);
    if (!r)
        return std::unexpected(r.error());
    return {};
}

// Succeeds for an unknown key as well, because the changed-row count is not looked at.
Result<void> StationDb::mic_slot_delete(std::string_view slot_key) const {
    const std::array params = {Param::text(slot_key)};
    auto r = write("mic_slot_delete", kMicSlotDelete, params);
    if (!r)
        return std::unexpected(r.error());
    return {};
}

} // namespace zorvi::db
