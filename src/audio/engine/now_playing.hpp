#pragma once
// What is on air, told to the stream outputs (title and artist), the page
// ("broadcast-now-playing") and an optional webhook (one JSON POST on a thread of its own).
#include "audio/engine/audio_engine.hpp"
#include "records/event_payloads.hpp"

#include <optional>
#include <string>

namespace zorvi::audio {

// A present profile `webhook_url` wins (a blank one means no post); else the settings' address.
std::optional<std::string> resolve_webhook_address(AudioEngine &engine);

// Runs on its own thread: one POST limited to 5 s, no retry, the outcome only logged.
void send_now_playing_webhook(std::string address, records::NowPlayingPayload payload);

void publish_now_playing(AudioEngine &engine, const records::NowPlayingPayload &payload);

// Sets `timestamp_ms` when it is 0, then publishes.
void update_now_playing(AudioEngine &engine, records::NowPlayingPayload payload);

} // namespace zorvi::audio
