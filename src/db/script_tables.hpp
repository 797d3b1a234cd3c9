#pragma once
// Statements on `automation_scripts`. Failed statements are logged at error level by the station
// database layer; the answers below are all a caller gets.
#include "db/station_db.hpp"
#include "platform/error.hpp"
#include "records/automation_script.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::db {

// Absent for no row, an unreadable row or a failed statement.
std::optional<records::AutomationScript> script_get(const StationDb &db, std::string_view id);
// By created_at ascending; unreadable rows are left out.
std::vector<records::AutomationScript> script_list(const StationDb &db);
// Replaces a row of the same id; the error is the statement's.
Result<void> script_insert(const StationDb &db, const records::AutomationScript &script);
// Absent texts keep the stored ones; updated_at is always written. True when a row changed.
Result<bool> script_patch(const StationDb &db, std::string_view id,
                          const std::optional<std::string> &name,
                          const std::optional<std::string> &description,
                          const std::optional<std::string> &source, std::int64_t updated_at);
// True when a row was deleted.
Result<bool> script_delete(const StationDb &db, std::string_view id);

} // namespace zorvi::db
