#pragma once
// The cart wall's playback side: 32 fixed slots mixed into the cart bus each render period.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zorvi::audio {

inline constexpr size_t MAX_PADS = 32;

struct PadSlot {
    std::mutex mutex;                                  // guards `samples` only
    std::shared_ptr<const std::vector<float>> samples; // interleaved stereo at the wall's rate
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> position{0};
    std::atomic<float> gain{1.0f};
    std::atomic<bool> playing{false};
    std::atomic<bool> looping{false};
};

class Soundboard {
public:
    Soundboard();
    static std::shared_ptr<Soundboard> create() { return std::make_shared<Soundboard>(); }

    // Sets `cart` to 2·frames samples holding the sum of the playing pads. Audio thread: only
    // try-locks, allocates only when the period is longer than any before.
    void mix_period(std::vector<float> &cart, size_t frames) noexcept;

    PadSlot &slot(size_t i) { return *slots_[i]; }
    const std::array<std::shared_ptr<PadSlot>, MAX_PADS> &slots() const { return slots_; }

    std::atomic<float> volume{0.9f};
    std::atomic<uint32_t> sample_rate{48000};

private:
    std::array<std::shared_ptr<PadSlot>, MAX_PADS> slots_;
};

} // namespace zorvi::audio
