#pragma once
// What the render callback leaves each period for pre-fade listen: the decks before their
// faders and the master output, each behind its own lock (the callback only try-locks).
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace zorvi::audio {

// The render callback's largest block, in frames: longer device periods render in pieces.
inline constexpr size_t kRenderChunkFrames = 1024;

struct PflCopy {
    // Room for the largest block, so the callback's copy never allocates.
    PflCopy() { samples.reserve(2 * kRenderChunkFrames); }
    std::mutex mutex;
    std::vector<float> samples;
};

struct PflState {
    static std::shared_ptr<PflState> create() { return std::make_shared<PflState>(); }

    PflCopy deck_a; // interleaved stereo, pre-fader
    PflCopy deck_b;
    PflCopy master; // the program after the master chain (stereo bus)
    std::atomic<float> pfl_volume{0.8f};
    std::atomic<bool> deck_a_flag{false};
    std::atomic<bool> deck_b_flag{false};
    std::atomic<bool> split_cue{false};
};

} // namespace zorvi::audio
