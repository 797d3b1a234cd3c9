/*
 * Switches the output device and serves the mixer's meter levels as a JSON body; a refused switch
 * is returned as the formatted text of the engine's error.
 */
#include "lib/commands/device_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "records/event_payloads.hpp"

namespace zorvi::lib::commands {

Result<void> select_output_device(audio::AudioEngine &e, const DeviceIdArg &a) {
    auto switched = e.select_output_device(a.device_id);
    if (!switched)
        return fail(switched.error().fmt());
    return {};
}

JsonBody get_meter(audio::AudioEngine &e) {
    auto levels = e.mixer->meter_levels();
    records::json::JsonWriter w;
    records::write_meter_levels(w, audio::meter_level_names(), levels);
    // finish() consumes the writer, so nothing may be written after it.
    return {std::move(w).finish()};
}

} // namespace zorvi::lib::commands
