/*
 * Serves the automation log and the playout log. Each handler gets the engine, reads its arguments
 * one by one, and only then touches a log, so a refused argument leaves the logs unchanged. The
 * automation log is reached through engine methods, the playout log through operations on the
 * engine's `log_db`. Reading goes through a helper that also takes the invocation, so the handlers
 * just return when it yields nothing.
 */
#include "lib/commands/playout_log_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "lib/commands/args.hpp"
#include "lib/commands/playout_log_ops.hpp"
#include "records/automation_log_entry.hpp"
#include "records/json/writer.hpp"
#include "records/library_records.hpp"

#include <cstdint>
#include <utility>

namespace zorvi::lib::commands {
namespace {

// Both defaults apply only when `limit` is absent. An explicit 0 is passed on as 0.
constexpr std::uint64_t kDefaultPlayoutLimit = 200;
constexpr std::uint64_t kDefaultAutomationLimit = 150;

// `stationId` is read (so a wrong type is still refused) but the logs are not kept per station.
bool read_station_id(Invocation &inv) {
    // The result has two layers: the outer one is empty when the argument was refused, the inner
    // one when it was not sent. Only the outer layer is tested, so a missing station id still
    // returns true.
    return arg_or_answer(inv, command_arg_optional_string(inv.name, "stationId", inv.args))
        .has_value();
}

} // namespace

void get_automation_log(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto limit = arg_or_answer(inv, command_arg_optional_usize(inv.name, "limit", inv.args));
    if (!limit || !read_station_id(inv))
        return;
    // With no `limit` sent, the inner value is empty and 150 is used. The engine takes a signed
    // count, hence the cast.
    auto rows = engine->get_automation_log(
        static_cast<std::int64_t>(limit->value_or(kDefaultAutomationLimit)));
    respond_body(inv, records::json::to_json_string(rows));
}

void clear_automation_log(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    // Checked before the clear, so a badly typed id cannot end in an emptied log.
    if (!read_station_id(inv))
        return;
    engine->clear_automation_log();
    // Answers true, whereas clearing the playout log answers null.
    inv.responder.resolve("true");
}

void append_automation_log(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    // Each read returns at the first refusal, so one call gets at most one error and the reading
    // order decides which.
    auto rule_id = arg_or_answer(inv, command_arg_string(inv.name, "ruleId", inv.args));
    if (!rule_id)
        return;
    auto trigger = arg_or_answer(inv, command_arg_string(inv.name, "triggerType", inv.args));
    if (!trigger)
        return;
    auto action = arg_or_answer(inv, command_arg_string(inv.name, "actionType", inv.args));
    if (!action)
        return;
    auto result = arg_or_answer(inv, command_arg_string(inv.name, "result", inv.args));
    if (!result)
        return;
    auto success = arg_or_answer(inv, command_arg_bool(inv.name, "success", inv.args));
    if (!success)
        return;
    // Unlike in the other handlers, the station id is used here, so its value is kept instead of
    // going through read_station_id.
    auto station = arg_or_answer(inv, command_arg_optional_string(inv.name, "stationId", inv.args));
    if (!station)
        return;
    // The station comes second in this call although it is read last. Nearly all the arguments are
    // strings, so a mix-up would compile. A missing station is logged as "local".
    engine->log_automation_event(*rule_id, station->value_or("local"), *trigger, *action, *result,
                                 *success);
    respond_null(inv);
}

void append_playout_log(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    records::PlayoutLogEntry entry;
    // Pairs each required text with the field it fills, so another one takes just one more row.
    // The pointers lead into `entry`, which must stay in place until the loop is done.
    const std::pair<const char *, std::string *> texts[] = {
        {"id", &entry.id},       {"timestampUtc", &entry.timestamp_utc},
        {"title", &entry.title}, {"artist", &entry.artist},
        {"album", &entry.album},
    };
    // A refusal halfway leaves `entry` partly filled, but it is local and is dropped without being
    // stored.
    for (auto [key, field] : texts) {
        auto text = arg_or_answer(inv, command_arg_string(inv.name, key, inv.args));
        if (!text)
            return;
        *field = std::move(*text);
    }
    // A stored duration must read back: infinities are refused.
    auto duration = arg_or_answer(inv, command_arg<double>(inv.name, "durationSecs", inv.args,
                                                           records::json::Hint{.finite = true}));
    if (!duration)
        return;
    entry.duration_secs = *duration;
    auto deck = arg_or_answer(inv, command_arg_string(inv.name, "deck", inv.args));
    if (!deck)
        return;
    entry.deck = std::move(*deck);
    auto path = arg_or_answer(inv, command_arg_string(inv.name, "path", inv.args));
    if (!path)
        return;
    entry.path = std::move(*path);
    auto played = arg_or_answer(inv, command_arg_u64(inv.name, "playedAtUnixSecs", inv.args));
    if (!played)
        return;
    entry.played_at_unix_secs = *played;
    // The insert reports nothing back, so the caller gets null even when there is no station
    // database to write to.
    insert_playout_entry(*engine->log_db, std::move(entry));
    respond_null(inv);
}

void get_playout_log(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto limit = arg_or_answer(inv, command_arg_optional_usize(inv.name, "limit", inv.args));
    if (!limit)
        return;
    auto query = arg_or_answer(inv, command_arg_optional_string(inv.name, "query", inv.args));
    if (!query)
        return;
    auto start = arg_or_answer(inv, command_arg_optional_string(inv.name, "startDate", inv.args));
    if (!start)
        return;
    auto end = arg_or_answer(inv, command_arg_optional_string(inv.name, "endDate", inv.args));
    // The order matters: once `endDate` is refused, `||` skips the station id, so the invocation
    // is not answered twice.
    if (!end || !read_station_id(inv))
        return;
    // Query, start and end have the same type, so their order must match the callee's. Those not
    // sent go on as empty optionals, not as empty strings.
    auto rows = search_playout_log(*engine->log_db, limit->value_or(kDefaultPlayoutLimit), *query,
                                   *start, *end);
    respond_body(inv, records::json::to_json_string(rows));
}

void clear_playout_log(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    if (!read_station_id(inv))
        return;
    // Removes the rows of every station, whatever id was sent.
    clear_playout_rows(*engine->log_db);
    respond_null(inv);
}

void export_playout_log_csv(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto start = arg_or_answer(inv, command_arg_optional_string(inv.name, "startDate", inv.args));
    if (!start)
        return;
    auto end = arg_or_answer(inv, command_arg_optional_string(inv.name, "endDate", inv.args));
    if (!end || !read_station_id(inv))
        return;
    std::string csv = export_playout_csv(*engine->log_db, *start, *end);
    // The whole report travels as one JSON string, so its line feeds and quotes are escaped and
    // the page gets the CSV back by decoding it.
    respond_body(inv, records::json::to_json_string(csv));
}

void get_playout_log_range(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    // Unlike get_playout_log, both bounds and the limit are required here, and no default stands
    // in for them.
    auto from = arg_or_answer(inv, command_arg_string(inv.name, "fromUtc", inv.args));
    if (!from)
        return;
    auto to = arg_or_answer(inv, command_arg_string(inv.name, "toUtc", inv.args));
    if (!to)
        return;
    auto limit = arg_or_answer(inv, command_arg_usize(inv.name, "limit", inv.args));
    if (!limit)
        return;
    respond_body(
        inv, records::json::to_json_string(playout_log_range(*engine->log_db, *from, *to, *limit)));
}

} // namespace zorvi::lib::commands
