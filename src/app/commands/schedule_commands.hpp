/*
 * Defines the argument records of the schedule and programme commands and declares their handlers.
 * Each record's json_record ties the JSON names sent by the page to the C++ members, so renaming a
 * JSON field here changes what the page must send.
 */
#pragma once
// The schedule and programme commands: blocks through the schedule service, programmes straight
// on zorvi.db.
#include "app/commands/adapter.hpp"
#include "app/commands/arg_records.hpp"
#include "records/schedule_records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zorvi::studio {
class AudioEngine;
}

namespace zorvi::app::commands {

// Either bound may be left out; both go to the schedule service as they came, without a check of
// format or order.
struct ScheduleRangeArgs {
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = ScheduleRangeArgs;
        return j::record<A>("ScheduleRangeArgs", j::field("startDate", &A::start_date),
                            j::field("endDate", &A::end_date));
    }
};

// The block sits under its own key, as in {"block": {...}}, not at the top level of the arguments.
struct BlockArg {
    records::ScheduleBlock block;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<BlockArg>("BlockArg", j::field("block", &BlockArg::block));
    }
};

struct ProgramArg {
    records::DbStationProgram program;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<ProgramArg>("ProgramArg", j::field("program", &ProgramArg::program));
    }
};

// Prefixes of the error text for a failed save or delete; the handler appends a colon and the
// database's message.
inline constexpr std::string_view kProgramUpsertFailed =
    "Failed to execute database upsert for program";
inline constexpr std::string_view kProgramDeleteFailed =
    "Failed to execute database delete for program";

JsonBody list_schedule_blocks(studio::AudioEngine &e, const ScheduleRangeArgs &a);
// Adding and updating take the record by value because the block is moved on into the service.
Result<void> add_schedule_block(studio::AudioEngine &e, BlockArg a);
Result<bool> update_schedule_block(studio::AudioEngine &e, BlockArg a);
Result<bool> delete_schedule_block(studio::AudioEngine &e, const IdArg &a);
std::vector<records::DbStationProgram> list_programs(studio::AudioEngine &e);
std::optional<records::DbStationProgram> get_program(studio::AudioEngine &e, const IdArg &a);
Result<void> save_program(studio::AudioEngine &e, const ProgramArg &a);
Result<void> delete_program(studio::AudioEngine &e, const IdArg &a);

} // namespace zorvi::app::commands
