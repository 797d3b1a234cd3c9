#include "lib/commands/device_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "lib/commands/args.hpp"
#include "lib/results.hpp"

namespace zorvi::lib::commands {

namespace {
void respond_devices(Invocation &inv, const std::vector<audio::AudioDeviceInfo> &devices) {
    records::json::JsonWriter w;
    write_audio_device_list(w, devices);
    respond_body(inv, std::move(w).finish());
}
} // namespace

void list_audio_devices(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    respond_devices(inv, engine->list_audio_devices());
}

void list_input_devices(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    respond_devices(inv, engine->list_input_devices());
}

void select_output_device(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto device_id = arg_or_answer(inv, command_arg_string(inv.name, "deviceId", inv.args));
    if (!device_id)
        return;
    auto switched = engine->select_output_device(*device_id);
    if (!switched)
        return respond_error(inv, switched.error().fmt());
    respond_null(inv);
}

void set_mon_device(CommandContext &ctx, Invocation &inv) {
    select_output_device(ctx, inv);
}

void set_mon_enabled(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto enabled = arg_or_answer(inv, command_arg_bool(inv.name, "enabled", inv.args));
    if (!enabled)
        return;
    engine->monitor_muted->store(!*enabled);
    respond_null(inv);
}

} // namespace zorvi::lib::commands
