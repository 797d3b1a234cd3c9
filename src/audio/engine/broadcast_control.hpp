#pragma once
// The engine's side of the broadcast: the live profile, start and stop of the whole pipeline
// (render tap -> "zorvi-broadcast-encoder" -> output workers), single outputs on air, the status
// report, stored profiles and the sleep guard held while on air.
#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"
#include "audio/engine/audio_engine.hpp"
#include "platform/sleep_guard/sleep_guard.hpp"
#include "records/broadcast_cfg.hpp"
#include "records/broadcast_config_row.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::audio {

struct BroadcastProfileSlot {
    records::BroadcastCfg cfg;
};
// The encoder loop shares this slot; its own mutex guards the pipeline.
struct BroadcastPipelineSlot : PipelineSlot {
    std::string encoder_type; // of the running pipeline, under the mutex
};
struct SleepGuardSlot {
    platform::SleepGuard guard;
};

// Encoder mp3 at 128 kbps, quality 3, 16 bits, bit depth 16, no outputs, no webhook.
records::BroadcastCfg default_broadcast_cfg();

struct EngineBroadcastStatus {
    bool running = false;
    std::string encoder_type;
    std::uint64_t output_count = 0;
    std::uint64_t enabled_output_count = 0;
    std::vector<records::OutputStatus> outputs;
};

// One "stopped" status per profile output, in profile order.
std::vector<records::OutputStatus> collect_output_statuses(const records::BroadcastCfg &cfg);

// The first enabled output of an encoded kind lends its codec and bit rate to the encoder.
records::BroadcastCfg apply_encoder_override(records::BroadcastCfg cfg);

void configure_broadcast(AudioEngine &engine, records::BroadcastCfg cfg);
records::BroadcastCfg get_broadcast_config(AudioEngine &engine);
Result<void> start_broadcast(AudioEngine &engine, records::BroadcastCfg cfg);
Result<void> start_broadcast_with_stored_config(AudioEngine &engine);
void stop_broadcast(AudioEngine &engine);
Result<void> start_output(AudioEngine &engine, std::string_view id);
void stop_output(AudioEngine &engine, std::string_view id);
EngineBroadcastStatus get_broadcast_status(AudioEngine &engine);

// For the close path: stops a running broadcast on a thread of its own and waits for it at most
// `limit` (a worker stuck connecting must not hold the close). True when the stop finished.
bool stop_broadcast_within(const std::shared_ptr<AudioEngine> &engine,
                           std::chrono::milliseconds limit);

std::optional<std::string> save_broadcast_profile(AudioEngine &engine, std::string_view name);
bool load_broadcast_profile(AudioEngine &engine, std::string_view id);
std::vector<records::BroadcastConfigRow> list_broadcast_profiles(AudioEngine &engine);
bool delete_broadcast_profile(AudioEngine &engine, std::string_view id);

// Whether to hold the sleep guard on air: true unless "app_settings" says otherwise.
bool sleep_prevention_wanted(AudioEngine &engine);
void acquire_sleep_guard(AudioEngine &engine);
void release_sleep_guard(AudioEngine &engine);

// Title and artist of the dominant playing deck (A at a crossfader of 0.5 or less), if any.
struct DeckAnnouncement {
    std::string title;
    std::string artist;
    std::string path;
};
std::optional<DeckAnnouncement> dominant_deck_meta(AudioEngine &engine);

} // namespace zorvi::audio
