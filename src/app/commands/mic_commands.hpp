#pragma once
// The input-slot commands: open, close, gain, mute and monitor of the running slots (the slot
// chosen by mic_slot_index of `slotId`), and the page's stored slot configurations.
#include "app/commands/adapter.hpp"
#include "app/commands/arg_records.hpp"
#include "app/commands/dsp_commands.hpp"
#include "records/slot_pad_records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zorvi::studio {
class AudioEngine;
}

namespace zorvi::app::commands {

struct OpenMicArgs {
    std::string slot_id;
    std::optional<std::string> device_name; // none: the default capture device
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<OpenMicArgs>("OpenMicArgs", j::field("slotId", &OpenMicArgs::slot_id),
                                      j::field("deviceName", &OpenMicArgs::device_name));
    }
};

struct MicGainArgs {
    std::string slot_id;
    float value = 0.0f;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<MicGainArgs>("MicGainArgs", j::field("slotId", &MicGainArgs::slot_id),
                                      j::field("value", &MicGainArgs::value));
    }
};

struct MicMuteArgs {
    std::string slot_id;
    bool muted = false;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<MicMuteArgs>("MicMuteArgs", j::field("slotId", &MicMuteArgs::slot_id),
                                      j::field("muted", &MicMuteArgs::muted));
    }
};

struct MicSlotArg {
    records::DbMicSlotConfig slot;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<MicSlotArg>("MicSlotArg", j::field("slot", &MicSlotArg::slot));
    }
};

struct SlotKeyArg {
    std::string slot_key;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<SlotKeyArg>("SlotKeyArg", j::field("slotKey", &SlotKeyArg::slot_key));
    }
};

// A stored slot configuration as listed: the stored keys, then `state`, the running state of
// the slot its key names ("open", "closed" or "failed"; null for a key that names no slot).
struct ListedMicSlot {
    std::string slot_key;
    std::string label;
    std::string slot_type;
    std::optional<std::string> device_name;
    std::optional<std::string> url;
    float gain = 1.0f;
    std::int32_t sort_order = 0;
    std::optional<std::string> state;
    static constexpr auto json_record() {
        namespace j = records::json;
        using S = ListedMicSlot;
        return j::record<S>("struct DbMicSlotConfig", j::field("slotKey", &S::slot_key),
                            j::field("label", &S::label), j::field("slotType", &S::slot_type),
                            j::field("deviceName", &S::device_name), j::field("url", &S::url),
                            j::field("gain", &S::gain), j::field("sortOrder", &S::sort_order),
                            j::field("state", &S::state));
    }
};

// 0..2; not a number is 0.
float clamp_mic_gain(float value) noexcept;

Result<void> open_mic(studio::AudioEngine &e, const OpenMicArgs &a);
void close_mic(studio::AudioEngine &e, const SlotArg &a);
void set_mic_gain(studio::AudioEngine &e, const MicGainArgs &a);
void set_mic_mute(studio::AudioEngine &e, const MicMuteArgs &a);
void set_mic_monitor(studio::AudioEngine &e, const SlotEnabledArgs &a);
// Without a station database: an empty list, and the writes answer "Database is not ready or
// failed to open"; a failed write answers the database's error.
std::vector<ListedMicSlot> list_mic_slots(studio::AudioEngine &e);
Result<void> save_mic_slot(studio::AudioEngine &e, const MicSlotArg &a);
Result<void> delete_mic_slot(studio::AudioEngine &e, const SlotKeyArg &a);

} // namespace zorvi::app::commands
