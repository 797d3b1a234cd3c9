#pragma once
// The station database's layout: the base schema run on every open and the statements of
// the upgrade steps from earlier layouts. Texts are kept exactly: a file made by this program
// has these definitions in its sqlite_master.
#include <array>
#include <string_view>

namespace zorvi::db::schema {

// Run on every open before the base schema; they add columns to files of an earlier layout
// and fail harmlessly on a new file (the tables do not exist yet).
inline constexpr std::string_view kLeadingAlterProgramId =
    "ALTER TABLE schedule_blocks ADD COLUMN program_id TEXT;";
inline constexpr std::string_view kLeadingAlterAutoRecord =
    "ALTER TABLE station_programs ADD COLUMN auto_record INTEGER NOT NULL DEFAULT 0;";

// 14 tables and 6 indexes, one batch.
extern const char *const kBaseSchema;

// Outside the batch: may fail on a file whose schedule_blocks lacks program_id.
inline constexpr std::string_view kScheduleProgramIndex =
    "CREATE INDEX IF NOT EXISTS schedule_blocks_program ON schedule_blocks(program_id);";

// Upgrade from level 1: the nine later columns of schedule_blocks, each allowed to fail.
inline constexpr std::array<std::string_view, 9> kScheduleBlockColumns = {
    "ALTER TABLE schedule_blocks ADD COLUMN path TEXT;",
    "ALTER TABLE schedule_blocks ADD COLUMN file_id INTEGER;",
    "ALTER TABLE schedule_blocks ADD COLUMN playlist_id TEXT;",
    "ALTER TABLE schedule_blocks ADD COLUMN artist TEXT;",
    "ALTER TABLE schedule_blocks ADD COLUMN timezone TEXT;",
    "ALTER TABLE schedule_blocks ADD COLUMN tz_offset_minutes INTEGER;",
    "ALTER TABLE schedule_blocks ADD COLUMN last_executed_at TEXT;",
    "ALTER TABLE schedule_blocks ADD COLUMN interrupt INTEGER DEFAULT 0;",
    "ALTER TABLE schedule_blocks ADD COLUMN play_mode TEXT DEFAULT 'next';",
};

// Upgrade from level 2: the automation log and its index, one batch.
extern const char *const kAutomationLogBatch;

} // namespace zorvi::db::schema
