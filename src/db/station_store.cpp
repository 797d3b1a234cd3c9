/*
 * Holds the currently open station database together with its background settings writer, and
 * forwards each storage request to them. The pair is immutable once published: a method takes a
 * shared snapshot of it under the store's mutex, releases the mutex, and then runs its statements
 * on the snapshot, so the database can be replaced while calls are in progress. Before a database
 * is attached, most writes log and return the not-ready error, while reads return either that
 * error or an empty list. Settings have two write paths: directly, with the statement's own
 * result, or through the writer, where success only means the value was handed over.
 */
#include "db/station_store.hpp"

#include "db/settings_keys.hpp"
#include "platform/ids.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace zorvi::db {
namespace {

std::unexpected<Error> not_ready() {
    return fail(std::string(kDatabaseNotReady));
}

} // namespace

StationStore::~StationStore() = default;

// If opening fails, the error is returned before attach runs, so a database attached earlier stays
// in use.
Result<void> StationStore::open(const std::filesystem::path &folder) {
    auto opened = StationDb::open(folder);
    if (!opened)
        return std::unexpected(opened.error());
    attach(std::move(*opened));
    return {};
}

void StationStore::attach(StationDb db) {
    // The writer takes the handle before the next line moves it away; both then work on the same
    // connection and its lock.
    auto writer = std::make_shared<SettingsWriter>(db);
    auto next = std::make_shared<const Open>(Open{std::move(db), std::move(writer)});
    // Declared outside the locked block so that the old pair is not destroyed while mutex_ is
    // held. If another thread still holds a snapshot, the old pair lives on until that snapshot is
    // released.
    std::shared_ptr<const Open> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(open_, std::move(next));
    }
    // The replaced writer finishes its pending writes here, outside the lock.
}

bool StationStore::is_open() const {
    return current() != nullptr;
}

// The returned handle shares the connection and keeps it alive, so it goes on using the same
// database even after another one is attached.
std::optional<StationDb> StationStore::database() const {
    auto open = current();
    if (!open)
        return std::nullopt;
    return open->db;
}

std::shared_ptr<SettingsWriter> StationStore::settings_writer() const {
    auto open = current();
    return open ? open->writer : nullptr;
}

// Copies the pointer under the lock and nothing more. Callers must take one snapshot and use it
// throughout, since a second call may return a different database.
std::shared_ptr<const StationStore::Open> StationStore::current() const {
    std::lock_guard lock(mutex_);
    return open_;
}

Result<std::shared_ptr<const StationStore::Open>>
StationStore::for_write(std::string_view operation) const {
    auto open = current();
    if (!open) {
        // StationDb logs its own failures, but without a database the call never gets that far, so
        // the refusal is logged here.
        StationDb::log_failure(operation, kDatabaseNotReady);
        return not_ready();
    }
    return open;
}

// ---- settings ----

Result<std::optional<std::string>> StationStore::read_setting(std::string_view key) const {
    auto open = current();
    // An error rather than an absent value: a caller that took this for a missing key could
    // overwrite a stored record with defaults.
    if (!open)
        return not_ready();
    return open->db.setting_get(key);
}

Result<void> StationStore::write_setting(std::string_view key, std::string_view value) const {
    // The operation name reaches the log, so it carries the key but never the value.
    auto open = for_write("setting_set " + std::string(key));
    if (!open)
        return std::unexpected(open.error());
    return (*open)->db.setting_set(key, value);
}

Result<void> StationStore::write_settings(
    std::string_view operation,
    std::span<const std::pair<std::string_view, std::string_view>> pairs) const {
    auto open = for_write(operation);
    if (!open)
        return std::unexpected(open.error());
    // Either all pairs are stored or none. The statements run on the given connection because
    // calling setting_set here would lock the non-recursive mutex a second time. If a key occurs
    // twice, the later pair wins.
    return (*open)->db.transaction(operation, [&](Connection &conn) -> Result<void> {
        for (const auto &[key, value] : pairs) {
            const std::array params{Param::text(key), Param::text(value)};
            if (auto r = conn.execute(
                    "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", params);
                !r)
                return std::unexpected(r.error());
        }
        return {};
    });
}

Result<void> StationStore::delete_settings(std::string_view operation,
                                           std::span<const std::string_view> keys) const {
    auto open = for_write(operation);
    if (!open)
        return std::unexpected(open.error());
    // Checked after for_write, so an empty list still reports a missing database; otherwise it
    // succeeds without a transaction.
    if (keys.empty())
        return {};
    std::string sql = "DELETE FROM settings WHERE key IN (";
    std::vector<Param> params;
    params.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // One placeholder per key, bound in the same order: three keys give "IN (?, ?, ?)". Keys
        // are never spliced into the SQL text.
        sql += i ? ", ?" : "?";
        params.push_back(Param::text(keys[i]));
    }
    sql += ')';
    return (*open)->db.transaction(operation, [&](Connection &conn) -> Result<void> {
        if (auto r = conn.execute(sql, params); !r)
            return std::unexpected(r.error());
        return {};
    });
}

Result<void> StationStore::submit_setting(std::string_view key, std::string value) const {
    auto open = for_write("setting_set " + std::string(key));
    if (!open)
        return std::unexpected(open.error());
    (*open)->writer->submit(key, std::move(value));
    return {};
}

// Applies to the writer attached at this moment; without a database there is nothing to drain.
void StationStore::drain_writes() const {
    if (auto open = current())
        open->writer->drain();
}

// ---- session state ----

Result<std::optional<std::string>> StationStore::load_session() const {
    return read_setting(keys::kSessionState);
}

Result<void> StationStore::submit_session(std::string text) const {
    return submit_setting(keys::kSessionState, std::move(text));
}

// Unlike submit_session, this returns the outcome of the write itself.
Result<void> StationStore::store_session(std::string_view text) const {
    return write_setting(keys::kSessionState, text);
}

// ---- play queue ----

std::vector<records::QueueRow> StationStore::load_queue() const {
    auto open = current();
    return open ? open->db.queue_load() : std::vector<records::QueueRow>{};
}

Result<void> StationStore::save_queue(const std::vector<records::QueueRow> &rows,
                                      bool logged) const {
    // Does not use for_write, which always logs; here the caller may have asked for silence.
    auto open = current();
    if (!open) {
        if (logged)
            StationDb::log_failure("queue_save", kDatabaseNotReady);
        return not_ready();
    }
    return open->db.queue_save(rows, logged);
}

// Having no database counts as success. Only committed data is copied, so values still pending in
// the settings writer need drain_writes first.
Result<void> StationStore::checkpoint() const {
    auto open = current();
    if (!open)
        return {};
    return open->db.checkpoint();
}

// ---- playout log ----

Result<void> StationStore::append_playout(const records::PlayoutLogEntry &entry) const {
    auto open = for_write("playout_log_insert");
    if (!open)
        return std::unexpected(open.error());
    return (*open)->db.playout_log_insert(entry);
}

std::vector<records::PlayoutLogEntry>
StationStore::search_playout(std::int64_t limit, std::optional<std::string_view> query,
                             std::optional<std::string_view> start,
                             std::optional<std::string_view> end) const {
    // An empty result can mean no match, no database or a failed statement; only the last is
    // logged.
    auto open = current();
    if (!open)
        return {};
    return open->db.playout_log_search(limit, query, start, end);
}

std::vector<records::PlayoutLogEntry> StationStore::playout_range(std::string_view start,
                                                                  std::string_view end,
                                                                  std::int64_t limit) const {
    auto open = current();
    if (!open)
        return {};
    return open->db.playout_log_range(start, end, limit);
}

std::vector<records::PlayoutPlay> StationStore::playout_plays_since(std::uint64_t unix_secs) const {
    auto open = current();
    if (!open)
        return {};
    // Seconds beyond the signed range lie after every stored play.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Without the clamp, 9223372036854775808 would convert to the most negative value and select
    // every play instead of none.
    return open->db.playout_plays_since(static_cast<std::int64_t>(std::min(unix_secs, kMax)));
}

Result<void> StationStore::clear_playout() const {
    auto open = for_write("playout_log_clear");
    if (!open)
        return std::unexpected(open.error());
    return (*open)->db.playout_log_clear();
}

// ---- automation log ----

Result<void> StationStore::append_automation(const records::NewAutomationLogEntry &entry) const {
    auto open = for_write("automation_log_insert");
    if (!open)
        return std::unexpected(open.error());
    return (*open)->db.automation_log_insert(entry);
}

std::vector<records::AutomationLogEntry> StationStore::automation_log(std::int64_t limit) const {
    auto open = current();
    if (!open)
        return {};
    return open->db.automation_log_get(limit);
}

Result<void> StationStore::clear_automation() const {
    auto open = for_write("automation_log_clear");
    if (!open)
        return std::unexpected(open.error());
    return (*open)->db.automation_log_clear();
}

// ---- broadcast profiles ----

Result<std::string> StationStore::save_profile(std::string_view name,
                                               std::string config_json) const {
    auto open = for_write("broadcast_config_insert");
    if (!open)
        return std::unexpected(open.error());
    auto id = platform::new_uuid_v4();
    if (!id)
        return std::unexpected(id.error());
    // The id is copied into the row because it is also the return value.
    records::BroadcastConfigRow row{*id, std::string(name), std::move(config_json), false};
    if (auto stored = (*open)->db.broadcast_config_insert(row); !stored)
        return std::unexpected(stored.error());
    return std::move(*id);
}

Result<std::optional<records::BroadcastConfigRow>>
StationStore::load_profile(std::string_view id) const {
    auto open = current();
    if (!open)
        return not_ready();
    return open->db.broadcast_config_fetch(id);
}

// An unknown id is not an error: it leaves no profile active.
Result<void> StationStore::activate_profile(std::string_view id) const {
    auto open = for_write("broadcast_config_set_active");
    if (!open)
        return std::unexpected(open.error());
    return (*open)->db.broadcast_config_set_active(id);
}

// False means no profile had this id; a failed statement comes back as an error.
Result<bool> StationStore::delete_profile(std::string_view id) const {
    auto open = for_write("broadcast_config_delete");
    if (!open)
        return std::unexpected(open.error());
    return (*open)->db.broadcast_config_remove(id);
}

Result<std::vector<records::BroadcastConfigRow>> StationStore::list_profiles() const {
    auto open = current();
    if (!open)
        return not_ready();
    // Only a missing database is an error here; a statement that fails midway still yields the
    // rows read so far as a success.
    return open->db.broadcast_config_list();
}

} // namespace zorvi::db
