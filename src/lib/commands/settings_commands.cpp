/*
 * Loads and saves the settings record through the engine, with one answer to the invocation on
 * each path.
 */
#include "lib/commands/settings_commands.hpp"

#include "audio/engine/app_settings_ops.hpp"
#include "audio/engine/audio_engine.hpp"
#include "lib/commands/args.hpp"

namespace zorvi::lib::commands {

void get_settings(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    // engine_of has already rejected the invocation, so a second answer here would be one too
    // many.
    if (!engine)
        return;
    respond_body(inv, records::json::to_json_string(audio::load_app_settings_record(*engine)));
}

void save_settings(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    // The argument is parsed completely before anything is saved, so a malformed record changes
    // nothing.
    auto settings = command_arg<records::AppSettings>(inv.name, "s", inv.args);
    if (!settings) {
        respond_error(inv, settings.error().text());
        return;
    }
    if (auto saved = audio::save_app_settings(*engine, *settings); !saved) {
        respond_error(inv, saved.error().text());
        return;
    }
    respond_null(inv);
}

} // namespace zorvi::lib::commands
