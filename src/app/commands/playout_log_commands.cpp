/*
 * Serves two logs that take different routes. Automation log commands call methods of the engine
 * itself, while playout log commands go through the playout_log_ops functions on the engine's
 * station store. The handlers fill in default limits, turn argument records into log entries and
 * pass errors on. The table at the end binds the command names to them.
 */
#include "app/commands/playout_log_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/playout_log_ops.hpp"
#include "db/station_store.hpp"
#include "studio/audio_engine.hpp"

#include <cstdint>
#include <utility>

namespace zorvi::app::commands {
namespace {

// Used only when the request gives no limit; an explicit 0 is passed on as 0, not replaced.
constexpr std::uint64_t kDefaultPlayoutLimit = 200;
constexpr std::uint64_t kDefaultAutomationLimit = 150;

} // namespace

std::vector<records::AutomationLogEntry> get_automation_log(studio::AudioEngine &e,
                                                            const AutomationLogArgs &a) {
    // The limit is unsigned in the request but signed for the engine, hence the cast. No limit
    // gives 150, and a limit of 20 stays 20.
    return e.get_automation_log(
        static_cast<std::int64_t>(a.limit.value_or(kDefaultAutomationLimit)));
}

// The station argument is left unnamed because the whole log is cleared whichever station is sent.
// Success answers true, unlike clear_playout_log, which answers with no value.
Result<bool> clear_automation_log(studio::AudioEngine &e, const StationArg &) {
    if (auto cleared = e.clear_automation_log(); !cleared)
        return std::unexpected(cleared.error());
    return true;
}

Result<void> append_automation_log(studio::AudioEngine &e, const AppendAutomationLogArgs &a) {
    // Only a missing station becomes "local"; an empty string that was sent is kept as it is.
    return e.log_automation_event(a.rule_id, a.station_id.value_or("local"), a.trigger_type,
                                  a.action_type, a.result, a.success);
}

Result<void> append_playout_log(studio::AudioEngine &e, AppendPlayoutLogArgs a) {
    // The entry is filled member by member, so a new field in the log record must be copied here
    // too, or it is stored with its default.
    records::PlayoutLogEntry entry;
    entry.id = std::move(a.id);
    entry.timestamp_utc = std::move(a.timestamp_utc);
    entry.title = std::move(a.title);
    entry.artist = std::move(a.artist);
    entry.album = std::move(a.album);
    entry.duration_secs = a.duration_secs;
    entry.deck = std::move(a.deck);
    entry.path = std::move(a.path);
    entry.played_at_unix_secs = a.played_at_unix_secs;
    // The strings have been moved out of the arguments by now, so only the entry may be used from
    // here on.
    return insert_playout_entry(*e.station_store, std::move(entry));
}

std::vector<records::PlayoutLogEntry> get_playout_log(studio::AudioEngine &e,
                                                      const PlayoutLogArgs &a) {
    // The station id in the arguments is not forwarded. Absent query and dates stay absent, so the
    // store can skip those filters.
    return search_playout_log(*e.station_store, a.limit.value_or(kDefaultPlayoutLimit), a.query,
                              a.start_date, a.end_date);
}

Result<void> clear_playout_log(studio::AudioEngine &e, const StationArg &) {
    return clear_playout_rows(*e.station_store);
}

std::string export_playout_log_csv(studio::AudioEngine &e, const ExportPlayoutLogArgs &a) {
    // Takes no limit from the caller; the export asks for every row that the two dates allow.
    return export_playout_csv(*e.station_store, a.start_date, a.end_date);
}

std::vector<records::PlayoutLogEntry> get_playout_log_range(studio::AudioEngine &e,
                                                            const PlayoutLogRangeArgs &a) {
    // Unlike get_playout_log there is no fallback limit, so the value goes through exactly as it
    // came, zero included.
    return playout_log_range(*e.station_store, a.from_utc, a.to_utc, a.limit);
}

// The rows of the command set for this area (app/commands/command_table.hpp).
constexpr CommandEntry kPlayoutLogRows[] = {
    row("append_automation_log", Sync, &adapt<&append_automation_log>),
    row("append_playout_log", Sync, &adapt<&append_playout_log>),
    row("clear_automation_log", Sync, &adapt<&clear_automation_log>),
    row("clear_playout_log", Sync, &adapt<&clear_playout_log>),
    row("export_playout_log_csv", Sync, &adapt<&export_playout_log_csv>),
    row("get_automation_log", Sync, &adapt<&get_automation_log>),
    row("get_playout_log", Sync, &adapt<&get_playout_log>),
    row("get_playout_log_range", Sync, &adapt<&get_playout_log_range>),
};

std::span<const CommandEntry> playout_log_rows() noexcept {
    return kPlayoutLogRows;
}

} // namespace zorvi::app::commands
