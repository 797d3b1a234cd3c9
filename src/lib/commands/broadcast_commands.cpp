#include "lib/commands/broadcast_commands.hpp"

#include "audio/engine/broadcast_control.hpp"
#include "audio/engine/now_playing.hpp"
#include "lib/commands/args.hpp"
#include "lib/results.hpp"
#include "records/output_status_json.hpp"

namespace zorvi::lib::commands {

namespace {

void respond_bool(Invocation &inv, bool value) {
    respond_body(inv, std::string(value ? "true" : "false"));
}

} // namespace

void configure_broadcast(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    // The profile carries passwords: neither it nor its reader's error is logged here.
    auto value = get_command_arg_value(inv.name, "config", inv.args);
    if (!value)
        return respond_error(inv, invalid_args_text(inv.name, "config", value.error().text()));
    auto cfg = records::BroadcastCfg::from_json_value(**value);
    if (!cfg)
        return respond_error(inv, invalid_args_text(inv.name, "config", cfg.error().text()));
    audio::configure_broadcast(*engine, std::move(*cfg));
    respond_null(inv);
}

void get_broadcast_config(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    records::json::JsonWriter w;
    audio::get_broadcast_config(*engine).serialize_json(w);
    respond_body(inv, std::move(w).finish());
}

void start_broadcast(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto started = audio::start_broadcast_with_stored_config(*engine);
    if (!started)
        return respond_error(inv, started.error().text());
    respond_null(inv);
}

void stop_broadcast(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    audio::stop_broadcast(*engine);
    respond_null(inv);
}

void start_broadcast_output(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto id = arg_or_answer(inv, command_arg_string(inv.name, "outputId", inv.args));
    if (!id)
        return;
    auto started = audio::start_output(*engine, *id);
    if (!started)
        return respond_error(inv, started.error().text());
    respond_null(inv);
}

void stop_broadcast_output(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto id = arg_or_answer(inv, command_arg_string(inv.name, "outputId", inv.args));
    if (!id)
        return;
    audio::stop_output(*engine, *id);
    respond_null(inv);
}

void get_broadcast_status(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    audio::EngineBroadcastStatus s = audio::get_broadcast_status(*engine);
    BroadcastStatus status{s.running, std::move(s.encoder_type), s.output_count,
                           s.enabled_output_count, std::move(s.outputs)};
    records::json::JsonWriter w;
    write_broadcast_status(w, status,
                           [](records::json::JsonWriter &out, const records::OutputStatus &o) {
                               records::serialize_json(out, o);
                           });
    respond_body(inv, std::move(w).finish());
}

void save_broadcast_profile(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto name = arg_or_answer(inv, command_arg_string(inv.name, "name", inv.args));
    if (!name)
        return;
    auto id = audio::save_broadcast_profile(*engine, *name);
    if (!id)
        return respond_null(inv);
    records::json::JsonWriter w;
    w.string(*id);
    respond_body(inv, std::move(w).finish());
}

void load_broadcast_profile(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto id = arg_or_answer(inv, command_arg_string(inv.name, "id", inv.args));
    if (!id)
        return;
    respond_bool(inv, audio::load_broadcast_profile(*engine, *id));
}

void list_broadcast_profiles(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    const auto rows = audio::list_broadcast_profiles(*engine);
    records::json::JsonWriter w;
    w.raw('[');
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i)
            w.raw(',');
        rows[i].serialize_json(w);
    }
    w.raw(']');
    respond_body(inv, std::move(w).finish());
}

void delete_broadcast_profile(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto id = arg_or_answer(inv, command_arg_string(inv.name, "id", inv.args));
    if (!id)
        return;
    respond_bool(inv, audio::delete_broadcast_profile(*engine, *id));
}

void broadcast_update_now_playing(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto title = arg_or_answer(inv, command_arg_string(inv.name, "title", inv.args));
    if (!title)
        return;
    auto artist = arg_or_answer(inv, command_arg_string(inv.name, "artist", inv.args));
    if (!artist)
        return;
    auto album = arg_or_answer(inv, command_arg_optional_string(inv.name, "album", inv.args));
    if (!album)
        return;
    auto duration =
        arg_or_answer(inv, command_arg_optional_f64(inv.name, "durationSecs", inv.args));
    if (!duration)
        return;
    auto cover = arg_or_answer(inv, command_arg_optional_string(inv.name, "coverArt", inv.args));
    if (!cover)
        return;
    auto deck = arg_or_answer(inv, command_arg_optional_string(inv.name, "deck", inv.args));
    if (!deck)
        return;
    records::NowPlayingPayload payload;
    payload.title = std::move(*title);
    payload.artist = std::move(*artist);
    payload.album = std::move(*album);
    payload.duration_secs = duration->value_or(0.0);
    payload.cover_art = std::move(*cover);
    payload.deck = deck->value_or("MANUAL");
    audio::update_now_playing(*engine, std::move(payload));
    respond_null(inv);
}

} // namespace zorvi::lib::commands
