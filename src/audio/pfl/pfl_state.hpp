#pragma once
// What the render callback leaves each period for pre-fade listen: the decks before their
// faders and the master output, each behind its own lock (the callback only try-locks).
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace zorvi::audio {

struct PflCopy {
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
