#pragma once
// What pre-fade listen shares between the master output's callback, the PFL stream's callback
// and the commands: the ring of cue frames and the values the commands set.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/float_ring.hpp"

namespace zorvi::audio {

// The render callback's largest block, in frames: longer device periods render in pieces.
inline constexpr size_t kRenderChunkFrames = 1024;

// One cue frame: deck A L/R and deck B L/R before their faders, the programme L/R after the
// master chain.
inline constexpr size_t kPflFrameSamples = 6;
// Room of a PFL stream's ring: far more than the 8 of its periods it keeps.
inline constexpr size_t kPflRingFrames = 32768;

struct PflState {
    static std::shared_ptr<PflState> create() { return std::make_shared<PflState>(); }

    // Makes a fresh ring and puts it in place of the old one (waits for both callbacks' locks;
    // the old ring is freed here, on the caller's thread).
    void replace_ring() {
        auto fresh = std::make_shared<platform::FloatRing>(kPflRingFrames * kPflFrameSamples);
        std::shared_ptr<platform::FloatRing> old;
        std::scoped_lock lock(push_mutex, pop_mutex);
        old = std::exchange(ring, std::move(fresh));
    }

    // Each side try-locks its own mutex: two master (or two PFL) callbacks overlap while a
    // stream is switched, and the ring has one producer and one consumer. `ring` is null until
    // the first PFL stream opens and is replaced only holding both.
    std::mutex push_mutex;
    std::mutex pop_mutex;
    std::shared_ptr<platform::FloatRing> ring;

    std::atomic<float> pfl_volume{0.8f};
    std::atomic<bool> deck_a_flag{false};
    std::atomic<bool> deck_b_flag{false};
    std::atomic<bool> split_cue{false};
};

} // namespace zorvi::audio
