#include "records/event_payloads.hpp"

namespace zorvi::records {

using namespace json;

// The keys come from the meter table at run time, so this one is not a declared record.
void write_meter_levels(JsonWriter &w, std::span<const std::string> names,
                        std::span<const float> levels) {
    auto o = json_begin_object(w);
    for (std::size_t i = 0; i < names.size() && i < levels.size(); ++i)
        json_write_field(o, names[i], levels[i]);
    json_end_object(o);
}

void write_now_playing(JsonWriter &w, const NowPlayingPayload &p) {
    JsonCodec<NowPlayingPayload>::write(w, p);
}

void write_deck_state(JsonWriter &w, const DeckStatePayload &p) {
    JsonCodec<DeckStatePayload>::write(w, p);
}

void write_mic_state(JsonWriter &w, const MicStatePayload &p) {
    JsonCodec<MicStatePayload>::write(w, p);
}

void write_midi_learn(JsonWriter &w, const MidiLearnPayload &p) {
    JsonCodec<MidiLearnPayload>::write(w, p);
}

} // namespace zorvi::records
