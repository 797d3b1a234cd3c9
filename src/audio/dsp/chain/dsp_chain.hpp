#pragma once
// A processing chain: the editable list of processors the commands change under a lock, and
// the snapshots of it the audio thread runs without one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/core/snapshot_cell.hpp"
#include "audio/dsp/chain/dsp_processor.hpp"
#include "platform/error.hpp"
#include "records/dsp_chain_config.hpp"

namespace zorvi::audio {

class DspRegistry;

using ProcessorParams = std::vector<std::pair<std::string, float>>;
// (effect id, parameters) per processor in chain order.
using DspChainSnapshot = std::vector<std::pair<std::string, ProcessorParams>>;

// The editable chain. Never touched by the audio thread.
class DSPChain {
public:
    // Stores the format and readies every processor for it, in order.
    void prepare(uint32_t sample_rate, uint8_t channels);
    // Readies the processor for the chain's format first (once the chain has one).
    void add_processor(std::unique_ptr<DspProcessor> processor);
    // An index past the end changes nothing; the later processors move up one place.
    void remove_processor(size_t index);
    // The processor at `from` goes to `to`, the ones between shift one place towards `from`.
    // False (nothing changes) unless both are below the length.
    bool move_processor(size_t from, size_t to);
    // Swaps the two processors; false (nothing changes) unless both are below the length.
    bool exchange_processors(size_t a, size_t b);
    // "DSPChain: no processor at index {}" past the end, else the processor's own answer.
    Result<void> set_param(size_t index, const std::string &name, float value);
    // Drops every processor; the format and the enabled flag stay.
    void clear();
    // A bypassed processor stays in the chain and keeps its parameters but is skipped when the
    // chain runs. Every processor starts unbypassed; the flag moves and leaves with it and is
    // never stored. "DSPChain: no processor at index {}" past the end.
    Result<void> set_bypassed(size_t index, bool bypassed);
    bool bypassed(size_t i) const { return processors_[i].bypassed; }
    std::vector<bool> bypass_flags() const;
    // Replaces the processors with the configuration's, building what it can: unknown kinds
    // are skipped, refused parameters leave the processor with its others, values that are not
    // numbers are ignored. The warnings joined with "; " are the failure; the chain keeps what
    // was built either way.
    Result<void> apply_config(const records::DspChainConfig &config, const DspRegistry &registry);
    // Each processor's effect id and parameters, in chain order.
    records::DspChainConfig to_config() const;
    DspChainSnapshot snapshot() const;

    bool enabled() const noexcept { return enabled_; }
    void set_enabled(bool enabled) noexcept { enabled_ = enabled; }
    uint32_t sample_rate() const noexcept { return sample_rate_; }
    uint8_t channels() const noexcept { return channels_; }
    size_t size() const noexcept { return processors_.size(); }
    bool empty() const noexcept { return processors_.empty(); }
    // The mutable form counts as an edit of the parameters.
    DspProcessor &processor(size_t i) {
        ++edits_;
        return *processors_[i].processor;
    }
    const DspProcessor &processor(size_t i) const { return *processors_[i].processor; }
    // Stays with its processor through moves: the audio thread's copy of it survives edits.
    uint64_t stage_id(size_t i) const { return processors_[i].id; }

    // Changes whenever the list or the format change (the audio thread then needs new stages).
    uint64_t layout() const noexcept { return layout_; }
    // Changes only when the rate or the channel count do (every stage is built anew).
    uint64_t format() const noexcept { return format_; }
    uint64_t edits() const noexcept { return edits_; }

private:
    struct Entry {
        std::unique_ptr<DspProcessor> processor;
        uint64_t id = 0;
        bool bypassed = false;
    };
    std::vector<Entry> processors_;
    uint32_t sample_rate_ = 0; // 0: not prepared yet
    bool enabled_ = true;
    uint8_t channels_ = 0;
    uint64_t next_id_ = 1;
    uint64_t layout_ = 0;
    uint64_t format_ = 0;
    uint64_t edits_ = 0;
};

// The audio thread's copy of one processor, shared by every snapshot while the processor stays
// in the chain, so its envelopes and filter memories run on across edits.
struct ChainStage {
    std::unique_ptr<DspProcessor> processor;
    std::vector<float> applied; // the values it runs with; written by the audio thread
};

// One stream at a time runs a chain's stages (two run side by side during a device switch).
struct ChainRunGuard {
    std::atomic<bool> in_use{false};
};

// What a period runs: the stages and the parameter values each must have.
struct ChainSnapshot {
    std::vector<std::shared_ptr<ChainStage>> stages;
    std::vector<ProcessorParams> params; // per stage
    std::vector<uint64_t> ids;           // per stage: DSPChain::stage_id
    std::vector<uint8_t> bypassed;       // per stage: skipped when not 0
    std::shared_ptr<ChainRunGuard> guard = std::make_shared<ChainRunGuard>();
    uint64_t format = 0;
    bool enabled = true;
    uint32_t sample_rate = 0;
    uint8_t channels = 0;
};

// Audio thread: brings each stage to the snapshot's parameters, then processes in order,
// skipping bypassed stages (they still take their parameters, so they resume as edited).
// False when another stream runs these stages right now; the block then stays unprocessed.
bool run_chain(const ChainSnapshot &chain, std::span<float> samples) noexcept;

// A chain shared by the engine, the commands and the render callback. Edit `chain` under
// `mutex`; letting the lock go publishes the edit, and the callback reads the snapshot. Lock
// order: store_mutex, then mutex; never wait for the station database while holding mutex.
struct SharedDspChain {
    SharedDspChain() : mutex([this] { publish(); }) {}
    SharedDspChain(const SharedDspChain &) = delete;
    SharedDspChain &operator=(const SharedDspChain &) = delete;

    PublishingMutex mutex;
    DSPChain chain;
    SnapshotCell<ChainSnapshot> published;
    // Held from reading the stored form to handing it to the writer, so two writers of one
    // chain hand theirs on in the order they read them.
    std::mutex store_mutex;

private:
    void publish(); // with the lock held
    uint64_t published_layout_ = 0;
    uint64_t published_edits_ = 0;
};

} // namespace zorvi::audio
