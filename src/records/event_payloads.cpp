#include "records/event_payloads.hpp"

namespace zorvi::records {

using namespace json;

void write_meter_levels(JsonWriter &w, std::span<const std::string> names,
                        std::span<const float> levels) {
    auto o = json_begin_object(w);
    for (std::size_t i = 0; i < names.size() && i < levels.size(); ++i)
        json_write_f32_field(o, names[i], levels[i]);
    json_end_object(o);
}

void write_now_playing(JsonWriter &w, const NowPlayingPayload &p) {
    auto o = json_begin_object(w);
    json_write_string_field(o, "title", p.title);
    json_write_string_field(o, "artist", p.artist);
    json_write_opt_string_field(o, "album", p.album);
    json_write_f64_field(o, "durationSecs", p.duration_secs);
    if (p.track_path) {
        json_write_path_field(o, "trackPath", *p.track_path);
    } else {
        json_write_key(o, "trackPath");
        w.null();
    }
    json_write_opt_string_field(o, "coverArt", p.cover_art);
    json_write_string_field(o, "deck", p.deck);
    json_write_u64_field(o, "timestampMs", p.timestamp_ms);
    json_end_object(o);
}

void write_deck_state(JsonWriter &w, const DeckStatePayload &p) {
    auto o = json_begin_object(w);
    json_write_string_field(o, "deck", p.deck);
    json_write_string_field(o, "state", p.state);
    json_write_f64_field(o, "current_time", p.current_time);
    json_write_f64_field(o, "duration", p.duration);
    json_write_path_field(o, "track_path", p.track_path);
    json_write_string_field(o, "title", p.title);
    json_write_string_field(o, "artist", p.artist);
    json_write_string_field(o, "album", p.album);
    json_end_object(o);
}

void write_mic_state(JsonWriter &w, const MicStatePayload &p) {
    auto o = json_begin_object(w);
    json_write_string_field(o, "slot", p.slot);
    json_write_string_field(o, "state", p.state);
    json_write_string_field(o, "device_name", p.device_name);
    json_write_u32_field(o, "sample_rate", p.sample_rate);
    json_write_u32_field(o, "channels", p.channels);
    json_end_object(o);
}

void write_midi_learn(JsonWriter &w, const MidiLearnPayload &p) {
    auto o = json_begin_object(w);
    json_write_u8_field(o, "channel", p.channel);
    json_write_string_field(o, "msg_type", p.msg_type);
    json_write_u8_field(o, "number", p.number);
    json_write_u8_field(o, "value", p.value);
    json_end_object(o);
}

} // namespace zorvi::records
