#pragma once
// A processing chain: the editable list of processors the commands change under a lock, and
// the snapshots of it the audio thread runs without one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/core/snapshot_cell.hpp"
#include "audio/dsp/chain/dsp_processor.hpp"

namespace zorvi::audio {

// The editable chain. Never touched by the audio thread.
class DSPChain {
public:
    // Stores the format and readies every processor for it, in order.
    void prepare(uint32_t sample_rate, uint8_t channels);
    // Readies the processor for the chain's format first (once the chain has one).
    void add_processor(std::unique_ptr<DspProcessor> processor);

    bool enabled() const noexcept { return enabled_; }
    void set_enabled(bool enabled) noexcept { enabled_ = enabled; }
    uint32_t sample_rate() const noexcept { return sample_rate_; }
    uint8_t channels() const noexcept { return channels_; }
    size_t size() const noexcept { return processors_.size(); }
    // The mutable form counts as an edit of the parameters.
    DspProcessor &processor(size_t i) {
        ++edits_;
        return *processors_[i];
    }
    const DspProcessor &processor(size_t i) const { return *processors_[i]; }

    // Changes whenever the stages or the format change (the audio thread then needs new clones).
    uint64_t layout() const noexcept { return layout_; }
    uint64_t edits() const noexcept { return edits_; }

private:
    std::vector<std::unique_ptr<DspProcessor>> processors_;
    uint32_t sample_rate_ = 0; // 0: not prepared yet
    bool enabled_ = true;
    uint8_t channels_ = 0;
    uint64_t layout_ = 0;
    uint64_t edits_ = 0;
};

// The audio thread's processors for one layout of a chain, shared by every snapshot of it.
struct ChainStages {
    struct Stage {
        std::unique_ptr<DspProcessor> processor;
        std::vector<float> applied; // the values it runs with; written by the audio thread
    };
    std::vector<Stage> stages;
    std::atomic<bool> in_use{false}; // one stream at a time runs them
};

// What a period runs: the stages and the parameter values each must have.
struct ChainSnapshot {
    std::shared_ptr<ChainStages> stages = std::make_shared<ChainStages>();
    std::vector<std::vector<std::pair<std::string, float>>> params; // per stage
    bool enabled = true;
    uint32_t sample_rate = 0;
    uint8_t channels = 0;
};

// Audio thread: brings each stage to the snapshot's parameters, then processes in order.
// False when another stream runs these stages right now; the block then stays unprocessed.
bool run_chain(const ChainSnapshot &chain, std::span<float> samples) noexcept;

// A chain shared by the engine, the commands and the render callback. Edit `chain` under
// `mutex`; letting the lock go publishes the edit, and the callback reads the snapshot.
struct SharedDspChain {
    SharedDspChain() : mutex([this] { publish(); }) {}
    SharedDspChain(const SharedDspChain &) = delete;
    SharedDspChain &operator=(const SharedDspChain &) = delete;

    PublishingMutex mutex;
    DSPChain chain;
    SnapshotCell<ChainSnapshot> published;

private:
    void publish(); // with the lock held
    uint64_t published_layout_ = 0;
    uint64_t published_edits_ = 0;
};

} // namespace zorvi::audio
