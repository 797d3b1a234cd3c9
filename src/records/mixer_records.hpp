#pragma once
// The mixer as it runs: the `get_mixer_state` answer and the "mixer-state-changed" payload.
#include "records/json/record.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zorvi::records {

// One open input slot as it sounds now ("mic1" … "mic8").
struct InputSlotState {
    std::string slot_id;
    bool muted = false;
    float gain = 1.0f;
    bool monitor = false;
    bool operator==(const InputSlotState &) const = default;
    static constexpr auto json_record() {
        namespace j = json;
        using S = InputSlotState;
        return j::record<S>("InputSlotState", j::field("slotId", &S::slot_id),
                            j::field("muted", &S::muted), j::field("gain", &S::gain),
                            j::field("monitor", &S::monitor));
    }
};

// What a page that connects to a running studio takes over instead of sending its own defaults
// over the programme, and what it follows when a controller or another client moves a lever.
struct MixerState {
    float master_volume = 1.0f;
    float deck_a_volume = 1.0f;
    float deck_b_volume = 1.0f;
    float crossfader = 0.5f;
    std::uint8_t crossfader_curve = 1;
    bool mon_enabled = false;
    bool pfl_a = false;
    bool pfl_b = false;
    std::vector<InputSlotState> inputs;
    bool operator==(const MixerState &) const = default;
    static constexpr auto json_record() {
        namespace j = json;
        using S = MixerState;
        return j::record<S>("MixerState", j::field("masterVolume", &S::master_volume),
                            j::field("deckAVolume", &S::deck_a_volume),
                            j::field("deckBVolume", &S::deck_b_volume),
                            j::field("crossfader", &S::crossfader),
                            j::field("crossfaderCurve", &S::crossfader_curve),
                            j::field("monEnabled", &S::mon_enabled), j::field("pflA", &S::pfl_a),
                            j::field("pflB", &S::pfl_b), j::field("inputs", &S::inputs));
    }
};

} // namespace zorvi::records
