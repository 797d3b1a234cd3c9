#pragma once
// Statements on `schedule_blocks` and `station_programs`. Failed statements are logged by the
// station database layer; the schedule's writes drop them after that.
#include "db/station_db.hpp"
#include "records/schedule_records.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zorvi::db {

// 0 on any failure.
std::int64_t schedule_count(const StationDb &db);
// By date, then start_minute; both bounds inclusive, compared as text.
std::vector<records::ScheduleBlockRow> schedule_list(const StationDb &db,
                                                     std::optional<std::string_view> start,
                                                     std::optional<std::string_view> end);
// Insert-or-replace by id. A failure is also printed to standard error.
Result<void> schedule_insert(const StationDb &db, const records::ScheduleBlockRow &row);
// True when the statement ran and changed a row.
Result<bool> schedule_update(const StationDb &db, const records::ScheduleBlockRow &row);
Result<bool> schedule_delete(const StationDb &db, std::string_view id);

// By title ascending.
std::vector<records::DbStationProgram> program_list(const StationDb &db);
std::optional<records::DbStationProgram> program_get(const StationDb &db, std::string_view id);
// True when the statement ran.
Result<void> program_insert(const StationDb &db, const records::DbStationProgram &program);
// Detaches the programme's blocks, then deletes its row, in one transaction; true when both
// ran (also for an id without a row).
Result<void> program_delete(const StationDb &db, std::string_view id);

} // namespace zorvi::db
