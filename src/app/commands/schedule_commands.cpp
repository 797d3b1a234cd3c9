/*
 * Answers the schedule and programme commands along two paths: blocks go to the engine's schedule
 * service, programmes directly to the station database. Either may be absent, and then reads
 * answer empty while changes fail with kDatabaseNotReady. Deleting a programme touches both paths,
 * the database first and the service's cached blocks second.
 */
#include "app/commands/schedule_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "db/schedule_tables.hpp"
#include "db/station_store.hpp"
#include "schedule/schedule_service.hpp"
#include "studio/audio_engine.hpp"

#include <fmt/format.h>

#include <utility>

namespace zorvi::app::commands {

// The service answers with finished JSON text, so the case without a service must be valid JSON
// too: an empty array.
JsonBody list_schedule_blocks(studio::AudioEngine &e, const ScheduleRangeArgs &a) {
    if (!e.schedule)
        return {std::string("[]")};
    return {e.schedule->list_json(a.start_date, a.end_date)};
}

Result<void> add_schedule_block(studio::AudioEngine &e, BlockArg a) {
    if (!e.schedule)
        return fail(std::string(db::kDatabaseNotReady));
    return e.schedule->add(std::move(a.block));
}

// An error and a false answer are different outcomes here: the missing service is an error, while
// the service's own bool is passed through unchanged.
Result<bool> update_schedule_block(studio::AudioEngine &e, BlockArg a) {
    if (!e.schedule)
        return fail(std::string(db::kDatabaseNotReady));
    return e.schedule->update(std::move(a.block));
}

Result<bool> delete_schedule_block(studio::AudioEngine &e, const IdArg &a) {
    if (!e.schedule)
        return fail(std::string(db::kDatabaseNotReady));
    return e.schedule->remove(a.id);
}

// The handle is fetched once and kept in a local, so the test and the query use the same one.
std::vector<records::DbStationProgram> list_programs(studio::AudioEngine &e) {
    auto db = e.station_store->database();
    return db ? db::program_list(*db) : std::vector<records::DbStationProgram>{};
}

std::optional<records::DbStationProgram> get_program(studio::AudioEngine &e, const IdArg &a) {
    auto db = e.station_store->database();
    return db ? db::program_get(*db, a.id) : std::nullopt;
}

// A failure reads as the fixed prefix, a colon and the database's own text, so callers see both
// the operation and the cause.
Result<void> save_program(studio::AudioEngine &e, const ProgramArg &a) {
    auto db = e.station_store->database();
    if (!db)
        return fail(std::string(db::kDatabaseNotReady));
    if (auto stored = db::program_insert(*db, a.program); !stored)
        return fail(fmt::format("{}: {}", kProgramUpsertFailed, stored.error().text()));
    return {};
}

// A failed delete returns before the service is told, so the cached blocks keep their programme as
// long as its row may still exist. Without a service only the database step runs.
Result<void> delete_program(studio::AudioEngine &e, const IdArg &a) {
    auto db = e.station_store->database();
    if (!db)
        return fail(std::string(db::kDatabaseNotReady));
    if (auto deleted = db::program_delete(*db, a.id); !deleted)
        return fail(fmt::format("{}: {}", kProgramDeleteFailed, deleted.error().text()));
    // After the rows: the cached blocks would otherwise write the old id back on an edit.
    if (e.schedule)
        e.schedule->forget_program(a.id);
    return {};
}

// The rows of the command set for this area (app/commands/command_table.hpp).
constexpr CommandEntry kScheduleRows[] = {
    row("add_schedule_block", Sync, &adapt<&add_schedule_block>),
    row("delete_program", Sync, &adapt<&delete_program>),
    row("delete_schedule_block", Sync, &adapt<&delete_schedule_block>),
    row("get_program", Sync, &adapt<&get_program>),
    row("list_programs", Sync, &adapt<&list_programs>),
    row("list_schedule_blocks", Sync, &adapt<&list_schedule_blocks>),
    row("save_program", Sync, &adapt<&save_program>),
    row("update_schedule_block", Sync, &adapt<&update_schedule_block>),
};

std::span<const CommandEntry> schedule_rows() noexcept {
    return kScheduleRows;
}

} // namespace zorvi::app::commands
