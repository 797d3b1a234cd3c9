/*
 * Controls the running input slots and edits their stored configurations, which are two separate
 * sets of data. Opening and closing go through the engine and share one in-order lane, so a close
 * sent after an open is not run ahead of it. Gain, mute and monitor are written straight into the
 * slot's values. The stored configurations live in the station database, and list_mic_slots joins
 * them with the state of the running streams.
 */
#include "app/commands/mic_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "app/frame.hpp"
#include "audio/input_slots/input_sources.hpp"
#include "audio/input_slots/mic_channel.hpp"
#include "db/station_store.hpp"
#include "studio/audio_engine.hpp"
#include "studio/input_slots.hpp"

#include <algorithm>
#include <cmath>

namespace zorvi::app::commands {

float clamp_mic_gain(float value) noexcept {
    // The lower bound has to come first: -1 gives 0 and 3.5 gives 2, but with fmin innermost a NaN
    // would come out as 2, the loudest gain.
    return std::fmin(std::fmax(value, 0.0f), 2.0f); // fmax takes 0 over NaN
}

Result<void> open_mic(studio::AudioEngine &e, const OpenMicArgs &a) {
    auto opened = e.open_mic(mic_slot_index(a.slot_id), a.device_name);
    if (!opened)
        return fail(opened.error().fmt());
    return {};
}

void close_mic(studio::AudioEngine &e, const SlotArg &a) {
    e.close_mic(mic_slot_index(a.slot_id));
}

void set_mic_gain(studio::AudioEngine &e, const MicGainArgs &a) {
    // Clamped before the store, so a reader of the slot's gain does not see an out-of-range value
    // from this command.
    e.inputs[mic_slot_index(a.slot_id)]->gain->store(clamp_mic_gain(a.value));
}

void set_mic_mute(studio::AudioEngine &e, const MicMuteArgs &a) {
    e.inputs[mic_slot_index(a.slot_id)]->muted->store(a.muted);
}

void set_mic_monitor(studio::AudioEngine &e, const SlotEnabledArgs &a) {
    e.inputs[mic_slot_index(a.slot_id)]->monitor->store(a.enabled);
}

std::vector<ListedMicSlot> list_mic_slots(studio::AudioEngine &e) {
    auto db = e.station_store->database();
    // The database pointer can be null, so each of the three database commands tests it before
    // use.
    if (!db)
        return {};
    std::vector<ListedMicSlot> out;
    for (auto &c : db->mic_slot_list()) {
        // The strings are moved out of `c`, so `c` must not be read after this; the state starts
        // out null.
        ListedMicSlot row{std::move(c.slot_key),  std::move(c.label),
                          std::move(c.slot_type), std::move(c.device_name),
                          std::move(c.url),       c.gain,
                          c.sort_order,           std::nullopt};
        for (std::size_t i = 0; i < studio::kInputSlots; ++i) {
            // A stored key has to equal a slot's id exactly; if none matches, the state stays
            // null.
            if (row.slot_key != studio::mic_slot_id(i))
                continue;
            auto running = e.input_streams->summary(i);
            // No summary means that no stream is running, so this test must come before `failed`
            // is read.
            row.state = !running ? "closed" : running->failed ? "failed" : "open";
        }
        out.push_back(std::move(row));
    }
    return out;
}

Result<void> save_mic_slot(studio::AudioEngine &e, const MicSlotArg &a) {
    auto db = e.station_store->database();
    if (!db)
        return fail(std::string(db::kDatabaseNotReady));
    // The database's own Result is the answer, so a failed write reaches the caller.
    return db->mic_slot_upsert(a.slot);
}

Result<void> delete_mic_slot(studio::AudioEngine &e, const SlotKeyArg &a) {
    auto db = e.station_store->database();
    if (!db)
        return fail(std::string(db::kDatabaseNotReady));
    return db->mic_slot_delete(a.slot_key);
}

// The rows of the command set for this area (app/commands/command_table.hpp).
constexpr CommandEntry kMicRows[] = {
    row("close_mic", InOrder, Lane::InputSlot, &adapt<&close_mic>),
    row("delete_mic_slot", Sync, &adapt<&delete_mic_slot>),
    row("list_mic_slots", Sync, &adapt<&list_mic_slots>),
    row("open_mic", InOrder, Lane::InputSlot, &adapt<&open_mic>),
    row("save_mic_slot", Sync, &adapt<&save_mic_slot>),
    row("set_mic_gain", Sync, &adapt<&set_mic_gain>),
    row("set_mic_monitor", Sync, &adapt<&set_mic_monitor>),
    row("set_mic_mute", Sync, &adapt<&set_mic_mute>),
};

// The span views the static array above and owns nothing.
std::span<const CommandEntry> mic_rows() noexcept {
    return kMicRows;
}

} // namespace zorvi::app::commands
