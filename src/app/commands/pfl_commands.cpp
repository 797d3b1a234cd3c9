/*
 * Carries out the cue and talkback commands. Device opening and closing goes through the shared
 * studio operations, while levels and switches are stored directly in the engine's cue and
 * talkback state. Both level handlers clamp their input before storing it.
 */
#include "app/commands/pfl_commands.hpp"

#include "audio/pfl/pfl_state.hpp"
#include "audio/talkback/talkback.hpp"
#include "studio/audio_engine.hpp"
#include "studio/monitor_ops.hpp"

namespace zorvi::app::commands {

Result<void> select_pfl_device(studio::AudioEngine &e, const DeviceIdArg &a) {
    auto opened = studio::select_pfl_device(e, a.device_id);
    // This error is a structured value and has to be turned into text with fmt(), whereas
    // open_talkback moves its error on as it is.
    if (!opened)
        return fail(opened.error().fmt());
    return {};
}

void set_pfl_volume(studio::AudioEngine &e, const LevelArg &a) {
    e.pfl->pfl_volume.store(studio::clamp_monitor_level(a.value));
}

void set_pfl_split_cue(studio::AudioEngine &e, const EnabledArg &a) {
    e.pfl->split_cue.store(a.enabled);
}

Result<void> open_talkback(studio::AudioEngine &e, const DeviceNameArg &a) {
    auto opened = studio::open_talkback(e, a.device_name);
    if (!opened)
        return fail(std::move(opened.error()));
    return {};
}

void close_talkback(studio::AudioEngine &e) {
    studio::close_talkback(e);
}

void set_talkback_active(studio::AudioEngine &e, const ActiveArg &a) {
    e.talkback->active->store(a.active);
}

void set_talkback_gain(studio::AudioEngine &e, const LevelArg &a) {
    e.talkback->gain->store(studio::clamp_monitor_level(a.value));
}

} // namespace zorvi::app::commands
