#pragma once
// Payload records of the events the back end emits. Each is a declared record written by the
// record codec; every payload becomes compact JSON text once, on the emitting thread.
#include "records/json/record.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zorvi::records {

// "meter-update" and the get_meter result: one member per level, in the order of `names`.
void write_meter_levels(json::JsonWriter &w, std::span<const std::string> names,
                        std::span<const float> levels);

struct NowPlayingPayload {
    std::string title;
    std::string artist;
    std::optional<std::string> album;
    double duration_secs = 0.0;
    std::optional<std::string> track_path;
    std::optional<std::string> cover_art;
    std::string deck;
    std::uint64_t timestamp_ms = 0;

    static constexpr auto json_record() {
        namespace j = json;
        using P = NowPlayingPayload;
        return j::record<P>("struct NowPlayingPayload", j::field("title", &P::title),
                            j::field("artist", &P::artist), j::field("album", &P::album),
                            j::field("durationSecs", &P::duration_secs),
                            j::field("trackPath", &P::track_path).path(),
                            j::field("coverArt", &P::cover_art), j::field("deck", &P::deck),
                            j::field("timestampMs", &P::timestamp_ms));
    }
};
void write_now_playing(json::JsonWriter &w, const NowPlayingPayload &p);

// "deck-state-changed": what one deck holds and does.
struct DeckStatePayload {
    std::string deck; // "A" or "B"
    std::string state;
    double current_time = 0.0;
    double duration = 0.0;
    std::string track_path;
    std::string title;
    std::string artist;
    std::string album;

    static constexpr auto json_record() {
        namespace j = json;
        using P = DeckStatePayload;
        return j::record<P>(
            "struct DeckStatePayload", j::field("deck", &P::deck), j::field("state", &P::state),
            j::field("current_time", &P::current_time), j::field("duration", &P::duration),
            j::field("track_path", &P::track_path).path(), j::field("title", &P::title),
            j::field("artist", &P::artist), j::field("album", &P::album));
    }
};
void write_deck_state(json::JsonWriter &w, const DeckStatePayload &p);

struct MicStatePayload {
    std::string slot;
    std::string state;
    std::string device_name;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;

    static constexpr auto json_record() {
        namespace j = json;
        using P = MicStatePayload;
        return j::record<P>("struct MicStatePayload", j::field("slot", &P::slot),
                            j::field("state", &P::state), j::field("device_name", &P::device_name),
                            j::field("sample_rate", &P::sample_rate),
                            j::field("channels", &P::channels));
    }
};
void write_mic_state(json::JsonWriter &w, const MicStatePayload &p);

struct MidiLearnPayload {
    std::uint8_t channel = 0;
    std::string msg_type; // "note" or "cc"
    std::uint8_t number = 0;
    std::uint8_t value = 0;

    static constexpr auto json_record() {
        namespace j = json;
        using P = MidiLearnPayload;
        return j::record<P>("struct MidiLearnPayload", j::field("channel", &P::channel),
                            j::field("msg_type", &P::msg_type), j::field("number", &P::number),
                            j::field("value", &P::value));
    }
};
void write_midi_learn(json::JsonWriter &w, const MidiLearnPayload &p);

// A payload written into a fresh text, or the writer's failure.
template <class T, class Write> Result<std::string> payload_text(const T &value, Write write) {
    json::JsonWriter w;
    write(w, value);
    return std::move(w).finish();
}

} // namespace zorvi::records
