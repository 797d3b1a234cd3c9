/*
 * Answers requests for meter levels and performance counters with freshly written JSON. Both
 * handlers fetch the engine first and, without one, return with no answer of their own; otherwise
 * they fill a writer and hand its text to the invocation.
 */
#include "lib/commands/meter_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "lib/results.hpp"
#include "records/event_payloads.hpp"

namespace zorvi::lib::commands {

void get_meter(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto levels = engine->meter_levels();
    records::json::JsonWriter w;
    records::write_meter_levels(w, audio::meter_level_names(), levels);
    // The writer is given up here, so this must be its last use.
    respond_body(inv, std::move(w).finish());
}

void get_audio_performance_metrics(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    records::json::JsonWriter w;
    write_audio_performance_metrics(w, engine->performance());
    respond_body(inv, std::move(w).finish());
}

} // namespace zorvi::lib::commands
