#pragma once
// The automation scripts service: the script slot (the station database once it is open, behind
// the slot's own lock) and the stored-script operations of the commands. It sits above the
// engine, so the engine holds it by a declaration only and start-up builds it.
#include "db/station_db.hpp"
#include "platform/error.hpp"
#include "records/script_records.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::script {

inline constexpr const char *kScriptDbNotOpen =
    "The station database is not open; the script was not stored";

// Threads: any; the commands call it on the command thread. Lock order: the slot lock, then the
// database's connection lock, for one statement each. No script runs under the slot lock.
class Scripts {
public:
    // Start-up, once zorvi.db is open.
    void attach(db::StationDb db);

    // Oldest first; empty without a database.
    std::vector<records::AutomationScriptSummary> list();
    std::optional<records::AutomationScript> get(std::string_view id);
    // A fresh id and the current time for both stamps; fails rather than answer a record that
    // was not stored.
    Result<records::AutomationScript> create(std::string name, std::string description,
                                             std::string source);
    // Absent or null fields keep their text; updatedAt is always set. False for an unknown id,
    // the database's error for a failed write.
    Result<bool> update(std::string_view id, const records::AutomationScriptPatch &patch);
    Result<bool> remove(std::string_view id);

private:
    std::mutex mutex_;
    std::optional<db::StationDb> db_; // guarded by mutex_
};

} // namespace zorvi::script
