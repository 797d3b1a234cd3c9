#pragma once
// The master output's data callback and everything it owns for one stream.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/broadcast_pipeline/broadcast_tap.hpp"
#include "audio/core/snapshot_cell.hpp"
#include "audio/core/tap_block.hpp"
#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/engine/audio_log_queue.hpp"
#include "audio/engine/deck_state.hpp"
#include "audio/engine/mixer.hpp"
#include "audio/engine/mixer_state.hpp"
#include "audio/engine/render_types.hpp"
#include "audio/graph/audio_graph.hpp"
#include "audio/graph/meter_strip.hpp"
#include "audio/input_slots/mic_channel.hpp"
#include "audio/pfl/pfl_state.hpp"
#include "audio/soundboard/soundboard.hpp"

namespace zorvi::audio {

std::chrono::steady_clock::time_point steady_render_clock() noexcept;

// The engine parts the callback reads. Gains, chains and pads are read as published snapshots.
struct RenderShared {
    std::shared_ptr<Mixer> mixer; // gains, monitor mute and meters
    std::shared_ptr<DeckState> deck_a;
    std::shared_ptr<DeckState> deck_b;
    std::array<std::shared_ptr<MicChannel>, kInputSlots> inputs;
    std::shared_ptr<Soundboard> soundboard;
    std::shared_ptr<PflState> pfl;
    std::shared_ptr<SharedDspChain> master_chain;
    std::shared_ptr<std::atomic<bool>> recorder_active;
    // Blocks the recorder could not be handed (the recorder's own counter).
    std::shared_ptr<std::atomic<uint64_t>> recorder_drops;
    std::shared_ptr<BroadcastTap> broadcast_tap;
    std::shared_ptr<EngineCounters> counters;
    std::shared_ptr<AudioLogQueue> log_queue;
    RenderClock clock = &steady_render_clock;
};

// Which buffer a source's non-finite samples came from, and whether that was logged.
struct NonFiniteGuard {
    const void *source = nullptr;
    bool logged = false;
};

struct RenderState {
    // Work blocks hold `chunk_frames` frames; a longer device period renders in pieces of that
    // size, so no period allocates whatever the device delivers.
    RenderState(RenderShared shared, uint32_t sample_rate, uint64_t device_channels,
                TapSender recorder_sender, size_t chunk_frames = kRenderChunkFrames);

    RenderShared shared;
    RenderReader reader;       // marks periods for the snapshots' retire domain
    TapSender recorder_sender; // empty when the recorder had none
    AudioGraph graph;          // mixes the internal stereo bus
    std::vector<float> deck_a_block, deck_b_block, input_bus, slot_scratch, cart_bus;
    std::vector<float> program;          // the stereo bus: graph output, master chain, PFL, taps
    std::vector<MeterStrip> slot_meters; // left, right per input slot
    uint64_t channels;                   // of the device buffer
    uint64_t drop_count = 0;             // broadcast blocks this stream dropped: channel full
    uint64_t gone_count = 0;             // and: its receiver gone
    uint32_t sample_rate;
    size_t chunk_frames;
    std::shared_ptr<TapPool> broadcast_pool;
    std::shared_ptr<TapPool> recorder_pool;
    std::array<NonFiniteGuard, 2> deck_guards;
    std::array<NonFiniteGuard, kInputSlots> input_guards;
    std::array<NonFiniteGuard, MAX_PADS> pad_guards;
    PadMixReport pad_report;
    std::array<float, kMeterLevelCount> levels{};
    // Silent work (closed slots, a mix of silent buses) is cut to what its output and meters
    // need; false runs every period in full, the reference the shortcut is tested against.
    bool idle_shortcuts = true;
    // Per slot, zeros its meters took since it was last open, up to a window (a full one at first).
    std::array<uint64_t, kInputSlots> slot_silent_frames{};
};

// One device period: fills all `count` samples of `buffer`.
void master_render_callback(RenderState &state, float *buffer, size_t count) noexcept;

// Fills `block` (resized to 2·frames) with the deck's next frames, silence when it cannot.
void render_deck_block(DeckState &deck, std::vector<float> &block, size_t frames) noexcept;

// Replaces samples that are not finite by 0; answers how many there were.
uint32_t silence_non_finite(std::span<float> samples) noexcept;

// Sums the eight input slots into state.input_bus and meters them.
void render_input_slots(RenderState &state, size_t frames) noexcept;

// Maps the stereo bus onto a device buffer: 1 ch (L+R)/2; 2+ ch L, R, then silence.
void map_stereo_to_device(const float *stereo, size_t frames, float *out, size_t count,
                          uint64_t channels) noexcept;

// True on a thread while it runs master_render_callback (an allocation hook for tests).
bool in_render_callback() noexcept;

} // namespace zorvi::audio
