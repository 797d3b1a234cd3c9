#pragma once
// The cart wall's playback side: 32 fixed slots mixed into the cart bus each render period.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/core/snapshot_cell.hpp"

namespace zorvi::audio {

inline constexpr size_t MAX_PADS = 32;

// A pad's sound, immutable once published.
struct PadBuffer {
    std::shared_ptr<const std::vector<float>> samples; // interleaved stereo at the wall's rate
    uint64_t frames = 0;
    uint64_t non_finite = 0; // samples that were not numbers, already replaced by 0
};

struct PadSlot {
    // Any thread but an audio thread. The replaced buffer is freed off the audio thread; samples
    // that are not finite become 0 here (in a copy), so the mix never checks them.
    void set_samples(std::shared_ptr<const std::vector<float>> samples, uint64_t frames);

    SnapshotCell<PadBuffer> buffer;
    std::atomic<uint64_t> position{0};
    std::atomic<float> gain{1.0f};
    std::atomic<bool> playing{false};
    std::atomic<bool> looping{false};
};

// The playing pads of one period: the buffer each played and how many of its samples were
// not finite (silenced when it was published).
struct PadMixReport {
    std::array<uint32_t, MAX_PADS> non_finite{};
    std::array<const void *, MAX_PADS> source{};
};

class Soundboard {
public:
    Soundboard();
    static std::shared_ptr<Soundboard> create() { return std::make_shared<Soundboard>(); }

    // Sets `cart` to 2·frames samples holding the sum of the playing pads. Audio thread: no
    // lock, and no allocation while `cart` has the capacity.
    void mix_period(std::vector<float> &cart, size_t frames,
                    PadMixReport *report = nullptr) noexcept;

    PadSlot &slot(size_t i) { return *slots_[i]; }
    const std::array<std::shared_ptr<PadSlot>, MAX_PADS> &slots() const { return slots_; }

    std::atomic<float> volume{0.9f};
    std::atomic<uint32_t> sample_rate{48000};

private:
    std::array<std::shared_ptr<PadSlot>, MAX_PADS> slots_;
};

} // namespace zorvi::audio
