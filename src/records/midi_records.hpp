#pragma once
// The MIDI control records: the message a mapping listens to, what it drives, the mapping, and
// the stored state (mappings and open ports) under "midi_state".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "records/enums.hpp"
#include "records/json/record.hpp"

namespace zorvi::records {

struct MidiSource {
    std::uint8_t channel = 0;
    MidiMsgType msg_type = MidiMsgType::Note;
    std::uint8_t number = 0;
    bool operator==(const MidiSource &) const = default;

    static constexpr auto json_record() {
        namespace j = json;
        using S = MidiSource;
        return j::record<S>("struct MidiSource", j::field("channel", &S::channel),
                            j::field("msg_type", &S::msg_type), j::field("number", &S::number));
    }
};

// The payload of the dsp_param target: a processor's position in the master chain and one of
// its parameter names.
struct MidiDspParam {
    std::uint64_t index = 0;
    std::string key;
    bool operator==(const MidiDspParam &) const = default;

    static constexpr auto json_record() {
        namespace j = json;
        using P = MidiDspParam;
        return j::record<P>("struct variant MidiTarget::DspParam", j::field("index", &P::index),
                            j::field("key", &P::key));
    }
};

struct MidiTarget {
    // In wire order.
    enum class Kind : std::uint8_t {
        PadTrigger,
        DeckVolume,
        MasterVolume,
        Crossfader,
        MicGain,
        DspParam,
        TransportPlay,
        TransportStop
    };
    Kind kind = Kind::MasterVolume;
    std::string text; // the pad, deck or input slot of the string targets
    MidiDspParam dsp; // dsp_param only
    bool operator==(const MidiTarget &) const = default;
};

inline constexpr std::string_view k_midi_target_names[] = {
    "pad_trigger", "deck_volume", "master_volume",  "crossfader",
    "mic_gain",    "dsp_param",   "transport_play", "transport_stop"};

struct MidiMapping {
    std::string id;
    MidiSource source;
    MidiTarget target;
    bool operator==(const MidiMapping &) const = default;

    // A mapping with a fresh random version-4 UUID; fails when no random bytes can be had.
    static Result<MidiMapping> new_with_random_id(MidiSource source, MidiTarget target);

    static constexpr auto json_record() {
        namespace j = json;
        using M = MidiMapping;
        return j::record<M>("struct MidiMapping", j::field("id", &M::id),
                            j::field("source", &M::source), j::field("target", &M::target));
    }
};

struct MidiState {
    std::vector<MidiMapping> mappings;
    std::vector<std::string> open_ports;
    bool operator==(const MidiState &) const = default;

    static constexpr auto json_record() {
        namespace j = json;
        using S = MidiState;
        return j::record<S>("struct MidiState", j::field("mappings", &S::mappings),
                            j::field("open_ports", &S::open_ports));
    }
};

} // namespace zorvi::records

namespace zorvi::records::json {

// The adjacently tagged form: {"type": wire name, "value": payload}; "type" alone for the two
// targets without payload; or the array [tag, payload].
template <> struct JsonCodec<MidiTarget, void> {
    static void write(JsonWriter &w, const MidiTarget &t, Hint = {});
    static Result<void> from_value(const JsonValue &v, MidiTarget &out, Hint = {});
    static Result<void> from_text(TextReader &r, MidiTarget &out, Hint = {});
};

} // namespace zorvi::records::json
