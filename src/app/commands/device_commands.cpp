/*
 * Serves the commands for audio devices, the monitor, pre-fade listen and the meters. Device lists
 * and the output switch ask the engine, while the monitor, pre-fade and meter handlers work
 * directly on the mixer or the pre-fade flags. Work on devices runs in order on the pool, with a
 * lane for each kind of device that is switched; plain switches and levels run on the command
 * thread. The table also takes in the talkback and further pre-fade handlers, which are not
 * defined here.
 */
#include "app/commands/device_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/pfl_commands.hpp"
#include "app/frame.hpp"
#include "app/results.hpp"
#include "audio/engine/mixer.hpp"
#include "audio/pfl/pfl_state.hpp"
#include "records/event_payloads.hpp"
#include "studio/audio_engine.hpp"

namespace zorvi::app::commands {

namespace {

// Commands that are one call of the engine.
auto list_audio_devices(studio::AudioEngine &e) {
    return audio_device_list(e.list_audio_devices());
}

auto list_input_devices(studio::AudioEngine &e) {
    return audio_device_list(e.list_input_devices());
}

// The mixer keeps the opposite sense, so the flag is inverted: enabled true becomes muted false.
void set_mon_enabled(studio::AudioEngine &e, const EnabledArg &a) {
    e.mixer->set_monitor_muted(!a.enabled);
}

// Writes only the chosen deck's flag and leaves the other alone, so both decks can be on at the
// same time. Any answer of deck_of other than Deck::A selects deck B.
void set_pfl(studio::AudioEngine &e, const SetPflArgs &a) {
    (deck_of(a.deck) == Deck::A ? e.pfl->deck_a_flag : e.pfl->deck_b_flag).store(a.enabled);
}

} // namespace

// Two command names lead here, and both rows use the OutputDevice lane. Switches sent under either
// name therefore run in the order they were sent, and the last one sent decides the device.
Result<void> select_output_device(studio::AudioEngine &e, const DeviceIdArg &a) {
    auto switched = e.select_output_device(a.device_id);
    // The engine's error is turned into text by its own fmt() and wrapped anew, since the command
    // answers with the common Result.
    if (!switched)
        return fail(switched.error().fmt());
    return {};
}

JsonBody get_meter(studio::AudioEngine &e) {
    // The levels are read once before writing starts, so the whole answer comes from the same
    // reading.
    auto levels = e.mixer->meter_levels();
    records::json::JsonWriter w;
    records::write_meter_levels(w, audio::meter_level_names(), levels);
    return {std::move(w).finish()};
}

// The rows of the command set for this area (app/commands/command_table.hpp).
constexpr CommandEntry kDeviceRows[] = {
    row("close_talkback", InOrder, Lane::Talkback, &adapt<&close_talkback>),
    row("list_audio_devices", InOrder, &adapt<&list_audio_devices>),
    row("list_input_devices", InOrder, &adapt<&list_input_devices>),
    row("open_talkback", InOrder, Lane::Talkback, &adapt<&open_talkback>),
    row("select_output_device", InOrder, Lane::OutputDevice, &adapt<&select_output_device>),
    row("select_pfl_device", InOrder, Lane::PflDevice, &adapt<&select_pfl_device>),
    row("set_mon_device", InOrder, Lane::OutputDevice, &adapt<&select_output_device>),
    row("set_mon_enabled", Sync, &adapt<&set_mon_enabled>),
    row("set_pfl", Sync, &adapt<&set_pfl>),
    row("set_pfl_split_cue", Sync, &adapt<&set_pfl_split_cue>),
    row("set_pfl_volume", Sync, &adapt<&set_pfl_volume>),
    row("set_talkback_active", Sync, &adapt<&set_talkback_active>),
    row("set_talkback_gain", Sync, &adapt<&set_talkback_gain>),
};

// The array has static storage, so the returned span never dangles.
std::span<const CommandEntry> device_rows() noexcept {
    return kDeviceRows;
}

} // namespace zorvi::app::commands
