/*
 * Controls pre-fade listening and talkback on the engine. Opening a device can fail and returns
 * the error as text, while levels and switches are simply stored in objects the engine holds.
 */
#include "lib/commands/pfl_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "audio/engine/monitor_ops.hpp"

namespace zorvi::lib::commands {

Result<void> select_pfl_device(audio::AudioEngine &e, const DeviceIdArg &a) {
    auto opened = audio::select_pfl_device(e, a.device_id);
    if (!opened)
        return fail(opened.error().fmt());
    return {};
}

void set_pfl_volume(audio::AudioEngine &e, const LevelArg &a) {
    // Limited before the store, so a reader never picks up a raw level from this command.
    e.pfl->pfl_volume.store(audio::clamp_monitor_level(a.value));
}

void set_pfl_split_cue(audio::AudioEngine &e, const EnabledArg &a) {
    e.pfl->split_cue.store(a.enabled);
}

Result<void> open_talkback(audio::AudioEngine &e, const DeviceNameArg &a) {
    auto opened = audio::open_talkback(e, a.device_name);
    // This error is passed on directly, without the fmt() step that the device error above needs.
    if (!opened)
        return fail(std::move(opened.error()));
    return {};
}

void close_talkback(audio::AudioEngine &e) {
    audio::close_talkback(e);
}

void set_talkback_active(audio::AudioEngine &e, const ActiveArg &a) {
    // Sets the flag only; opening and closing are left to the two commands above.
    e.talkback->active->store(a.active);
}

void set_talkback_gain(audio::AudioEngine &e, const LevelArg &a) {
    e.talkback->gain->store(audio::clamp_monitor_level(a.value));
}

} // namespace zorvi::lib::commands
