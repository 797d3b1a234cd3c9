/*
 * Answers the schedule and program commands by passing them to the engine's schedule object or to
 * the station database. Either can be absent, and then reads give an empty answer while writes
 * fail with kDatabaseNotReady. Blocks go through e.schedule, whereas programs go straight to the
 * tables, so deleting a program has to bring both into step.
 */
#include "lib/commands/schedule_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "audio/engine/schedule_clock.hpp"
#include "db/schedule_tables.hpp"
#include "db/station_store.hpp"

#include <utility>

namespace zorvi::lib::commands {

// list_json returns finished JSON text, so the fallback is the text of an empty array and not an
// empty string, which would not be valid JSON.
JsonBody list_schedule_blocks(audio::AudioEngine &e, const ScheduleRangeArgs &a) {
    if (!e.schedule)
        return {std::string("[]")};
    return {e.schedule->list_json(a.start_date, a.end_date)};
}

Result<void> add_schedule_block(audio::AudioEngine &e, BlockArg a) {
    if (!e.schedule)
        return fail(std::string(db::kDatabaseNotReady));
    return e.schedule->add(std::move(a.block));
}

Result<bool> update_schedule_block(audio::AudioEngine &e, BlockArg a) {
    if (!e.schedule)
        return fail(std::string(db::kDatabaseNotReady));
    return e.schedule->update(std::move(a.block));
}

Result<bool> delete_schedule_block(audio::AudioEngine &e, const IdArg &a) {
    if (!e.schedule)
        return fail(std::string(db::kDatabaseNotReady));
    return e.schedule->remove(a.id);
}

std::vector<records::DbStationProgram> list_programs(audio::AudioEngine &e) {
    auto db = e.station_store->database();
    return db ? db::program_list(*db) : std::vector<records::DbStationProgram>{};
}

std::optional<records::DbStationProgram> get_program(audio::AudioEngine &e, const IdArg &a) {
    auto db = e.station_store->database();
    return db ? db::program_get(*db, a.id) : std::nullopt;
}

Result<void> save_program(audio::AudioEngine &e, const ProgramArg &a) {
    auto db = e.station_store->database();
    if (!db)
        return fail(std::string(db::kDatabaseNotReady));
    if (!db::program_insert(*db, a.program).has_value())
        return fail(std::string(kProgramUpsertFailed));
    return {};
}

Result<void> delete_program(audio::AudioEngine &e, const IdArg &a) {
    auto db = e.station_store->database();
    if (!db)
        return fail(std::string(db::kDatabaseNotReady));
    // A failed delete returns here, before the cached blocks are touched, so they keep their
    // program as long as the rows do.
    if (!db::program_delete(*db, a.id).has_value())
        return fail(std::string(kProgramDeleteFailed));
    // After the rows: the cached blocks would otherwise write the old id back on an edit.
    if (e.schedule)
        e.schedule->forget_program(a.id);
    return {};
}

} // namespace zorvi::lib::commands
