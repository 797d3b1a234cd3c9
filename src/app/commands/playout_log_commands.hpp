/*
 * Declares the handlers for both logs and the argument records they take. Optional members mark
 * what a request may leave out, and the handlers decide what an absent value means, such as a
 * default limit. Each json_record() ties the snake_case members to camelCase keys. Several records
 * accept a station id that the handlers do not use to select rows.
 */
#pragma once
// The playout log (what went on air) and the automation log (what the automation did).
#include "app/commands/arg_records.hpp"
#include "records/automation_log_entry.hpp"
#include "records/library_records.hpp"

namespace zorvi::studio {
// The handlers take the engine by reference, so users of this header do not need its full
// definition.
class AudioEngine;
}

namespace zorvi::app::commands {

// `stationId` is read (so a wrong type is still refused) but the logs are not kept per station.
struct StationArg {
    // Optional, so a request without the key is as good as one with it.
    std::optional<std::string> station_id;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<StationArg>("StationArg", j::field("stationId", &StationArg::station_id));
    }
};

struct AutomationLogArgs {
    // Left optional instead of defaulting to a number, so the handler can tell a missing limit,
    // which becomes 150, from an explicit one.
    std::optional<std::uint64_t> limit;
    std::optional<std::string> station_id;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = AutomationLogArgs;
        return j::record<A>("AutomationLogArgs", j::field("limit", &A::limit).usize(),
                            j::field("stationId", &A::station_id));
    }
};

// One automation event as the caller reports it. The id and time of the row are not among the
// members, so they are not the caller's to choose here, unlike in AppendPlayoutLogArgs.
struct AppendAutomationLogArgs {
    std::string rule_id;
    std::string trigger_type;
    std::string action_type;
    std::string result;
    // False by default, so a record built in code counts as a failed event until it is set
    // otherwise.
    bool success = false;
    // When absent, the handler stores "local" in its place.
    std::optional<std::string> station_id;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = AppendAutomationLogArgs;
        return j::record<A>("AppendAutomationLogArgs", j::field("ruleId", &A::rule_id),
                            j::field("triggerType", &A::trigger_type),
                            j::field("actionType", &A::action_type), j::field("result", &A::result),
                            j::field("success", &A::success),
                            j::field("stationId", &A::station_id));
    }
};

// One played item, with the caller supplying the id and both forms of the time. The handler copies
// them without comparing the two times, so keeping them consistent is up to the caller.
struct AppendPlayoutLogArgs {
    std::string id;
    std::string timestamp_utc;
    std::string title;
    std::string artist;
    std::string album;
    double duration_secs = 0.0; // stored: must read back, so infinities are refused
    std::string deck;
    std::string path;
    // The same moment as timestamp_utc is expected here in whole seconds; the unsigned type leaves
    // no room for times before 1970.
    std::uint64_t played_at_unix_secs = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = AppendPlayoutLogArgs;
        return j::record<A>(
            "AppendPlayoutLogArgs", j::field("id", &A::id),
            j::field("timestampUtc", &A::timestamp_utc), j::field("title", &A::title),
            j::field("artist", &A::artist), j::field("album", &A::album),
            j::field("durationSecs", &A::duration_secs).finite(), j::field("deck", &A::deck),
            j::field("path", &A::path), j::field("playedAtUnixSecs", &A::played_at_unix_secs));
    }
};

// Every member is optional, so an empty request is valid and asks for up to 200 rows without any
// filter.
struct PlayoutLogArgs {
    std::optional<std::uint64_t> limit;
    std::optional<std::string> query;
    // The dates are passed on as text and are not parsed in this layer, so their format has to
    // suit the store's comparison. Either end can be left open on its own.
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::optional<std::string> station_id;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = PlayoutLogArgs;
        return j::record<A>("PlayoutLogArgs", j::field("limit", &A::limit).usize(),
                            j::field("query", &A::query), j::field("startDate", &A::start_date),
                            j::field("endDate", &A::end_date),
                            j::field("stationId", &A::station_id));
    }
};

// Has no limit member, in contrast to PlayoutLogArgs: an export is bounded by its dates alone.
struct ExportPlayoutLogArgs {
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::optional<std::string> station_id;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = ExportPlayoutLogArgs;
        return j::record<A>("ExportPlayoutLogArgs", j::field("startDate", &A::start_date),
                            j::field("endDate", &A::end_date),
                            j::field("stationId", &A::station_id));
    }
};

// Both ends are plain strings, so this query has no open-ended form as PlayoutLogArgs does.
struct PlayoutLogRangeArgs {
    std::string from_utc;
    std::string to_utc;
    // Not optional, and no default is put in its place later; a record left at 0 asks for a limit
    // of 0.
    std::uint64_t limit = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = PlayoutLogRangeArgs;
        return j::record<A>("PlayoutLogRangeArgs", j::field("fromUtc", &A::from_utc),
                            j::field("toUtc", &A::to_utc), j::field("limit", &A::limit).usize());
    }
};

std::vector<records::AutomationLogEntry> get_automation_log(studio::AudioEngine &e,
                                                            const AutomationLogArgs &a);
// Answers true on success and otherwise the error from the engine.
Result<bool> clear_automation_log(studio::AudioEngine &e, const StationArg &a);
// Both answer null, or the database's error when the row was not stored.
Result<void> append_automation_log(studio::AudioEngine &e, const AppendAutomationLogArgs &a);
// Takes the record by value because the handler moves its strings into the stored entry.
Result<void> append_playout_log(studio::AudioEngine &e, AppendPlayoutLogArgs a);
// Returns plain rows with no error channel, so a caller cannot tell from the result type why a
// list is empty.
std::vector<records::PlayoutLogEntry> get_playout_log(studio::AudioEngine &e,
                                                      const PlayoutLogArgs &a);
Result<void> clear_playout_log(studio::AudioEngine &e, const StationArg &a);
// Returns the whole report as one string, so its size in memory grows with the number of rows in
// the date range.
std::string export_playout_log_csv(studio::AudioEngine &e, const ExportPlayoutLogArgs &a);
std::vector<records::PlayoutLogEntry> get_playout_log_range(studio::AudioEngine &e,
                                                            const PlayoutLogRangeArgs &a);

} // namespace zorvi::app::commands
