#pragma once
// Payload records of the events the back end emits, and their writers. Every payload becomes
// compact JSON text once, on the emitting thread.
#include "records/json/writer.hpp"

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
};
void write_deck_state(json::JsonWriter &w, const DeckStatePayload &p);

struct MicStatePayload {
    std::string slot;
    std::string state;
    std::string device_name;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
};
void write_mic_state(json::JsonWriter &w, const MicStatePayload &p);

struct MidiLearnPayload {
    std::uint8_t channel = 0;
    std::string msg_type; // "note" or "cc"
    std::uint8_t number = 0;
    std::uint8_t value = 0;
};
void write_midi_learn(json::JsonWriter &w, const MidiLearnPayload &p);

// A payload written into a fresh text, or the writer's failure.
template <class T, class Write> Result<std::string> payload_text(const T &value, Write write) {
    json::JsonWriter w;
    write(w, value);
    return std::move(w).finish();
}

} // namespace zorvi::records
