#pragma once
// The input slots' running sources: per slot the opened capture stream or network stream with
// its name, rate and channel count. The slots' channels themselves are the engine's MicChannel
// parts.
#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>

#include "audio/input_slots/mic_input.hpp"
#include "db/settings_keys.hpp"

namespace zorvi::audio {

// Threads: the command thread (open and close), any thread for the rest. Lock order: a slot's
// `opening` lock (held for a whole open or close), then that slot's source lock, taken alone
// and never together with the slot's ring holder.
class InputSources {
public:
    InputSources() = default;
    ~InputSources();
    InputSources(const InputSources &) = delete;
    InputSources &operator=(const InputSources &) = delete;

    // Stores `input` for the slot; the previous source is stopped after the swap.
    void replace(size_t slot, OpenedMicInput input);
    // Stops and forgets the slot's source (nothing happens for an empty slot).
    void clear(size_t slot);
    // Clears every slot, then waits at most `bound` for the stream threads to end (shut-down:
    // nothing of the process should still run one then).
    void stop_all(std::chrono::milliseconds bound);
    // The stored name, rate and channels, for status and tests; empty for a closed slot.
    // `failed`: a stream whose failure was marked.
    struct Summary {
        std::string device_name;
        uint32_t sample_rate = 0;
        uint32_t channels = 0;
        bool stream = false;
        bool failed = false;
    };
    std::optional<Summary> summary(size_t slot) const;
    // Marks the slot's source failed if it still is the stream whose flag is `failed`: its
    // summary then, the first time only (so a failure is announced once); else empty.
    std::optional<Summary> mark_failed(size_t slot,
                                       const std::shared_ptr<std::atomic<bool>> &failed);

    // Serialises opening and closing of one slot, so its swap steps never interleave.
    std::mutex &opening(size_t slot) { return entries_[slot % db::keys::kInputSlotCount].opening; }

private:
    struct Entry {
        std::mutex opening;
        mutable std::mutex mutex;
        std::optional<OpenedMicInput> input;
        bool failed = false; // of `input`
    };
    std::array<Entry, db::keys::kInputSlotCount> entries_;
};

} // namespace zorvi::audio
