#pragma once
// An ordered list of processors applied in place to each period's block.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/dsp/chain/dsp_processor.hpp"

namespace zorvi::audio {

class DSPChain {
public:
    // Stores the format and readies every processor for it, in order.
    void prepare(uint32_t sample_rate, uint8_t channels);
    // Runs every processor in order when enabled; nothing otherwise.
    void process(std::span<float> samples) noexcept;
    // Readies the processor for the chain's format first (once the chain has one).
    void add_processor(std::unique_ptr<DspProcessor> processor);

    bool enabled() const noexcept { return enabled_; }
    void set_enabled(bool enabled) noexcept { enabled_ = enabled; }
    uint32_t sample_rate() const noexcept { return sample_rate_; }
    uint8_t channels() const noexcept { return channels_; }
    size_t size() const noexcept { return processors_.size(); }
    DspProcessor &processor(size_t i) { return *processors_[i]; }

private:
    std::vector<std::unique_ptr<DspProcessor>> processors_;
    uint32_t sample_rate_ = 0; // 0: not prepared yet
    bool enabled_ = true;
    uint8_t channels_ = 0;
};

// A chain with its own mutex, shared by the engine, the commands and the render callback
// (which only try-locks it).
struct SharedDspChain {
    std::mutex mutex;
    DSPChain chain;
};

} // namespace zorvi::audio
