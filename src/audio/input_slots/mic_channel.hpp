#pragma once
// One live input slot. Every field is its own shared cell so producer callbacks and the render
// callback can hold just the parts they use.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/dsp/chain/dsp_chain.hpp"
#include "platform/float_ring.hpp"

namespace zorvi::audio {

// Holder of the read end of a slot's sample ring (interleaved stereo).
struct RingConsumer {
    std::mutex mutex;
    std::shared_ptr<platform::FloatRing> ring;
};

// First-order 80 Hz high-pass, per side.
struct HighPassSide {
    float alpha = 0.9896366f;
    float x_prev = 0.0f;
    float y_prev = 0.0f;
};
struct HighPassState {
    std::mutex mutex;
    HighPassSide left;
    HighPassSide right;
};

struct MicChannel {
    MicChannel();
    static std::shared_ptr<MicChannel> create() { return std::make_shared<MicChannel>(); }

    std::shared_ptr<std::atomic<bool>> active;
    std::shared_ptr<std::atomic<float>> gain;
    std::shared_ptr<std::atomic<bool>> muted;
    std::shared_ptr<std::atomic<bool>> monitor;
    std::shared_ptr<RingConsumer> consumer;
    std::shared_ptr<std::atomic<uint32_t>> ring_channels;
    std::shared_ptr<std::atomic<float>> input_rate;
    std::shared_ptr<HighPassState> high_pass;
    std::shared_ptr<SharedDspChain> dsp;
    std::shared_ptr<std::atomic<bool>> is_stream;
    std::shared_ptr<std::atomic<bool>> priming;
};

} // namespace zorvi::audio
