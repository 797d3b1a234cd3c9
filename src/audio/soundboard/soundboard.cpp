#include "audio/soundboard/soundboard.hpp"

#include <algorithm>

namespace zorvi::audio {

Soundboard::Soundboard() {
    for (auto &s : slots_)
        s = std::make_shared<PadSlot>();
}

void Soundboard::mix_period(std::vector<float> &cart, size_t frames) noexcept {
    cart.resize(2 * frames);
    std::fill(cart.begin(), cart.end(), 0.0f);
    const float wall = volume.load(std::memory_order_relaxed);
    for (auto &slot_ptr : slots_) {
        PadSlot &slot = *slot_ptr;
        if (!slot.playing.load(std::memory_order_acquire))
            continue;
        std::shared_ptr<const std::vector<float>> samples;
        {
            std::unique_lock lock(slot.mutex, std::try_to_lock);
            if (!lock.owns_lock() || !slot.samples)
                continue;
            samples = slot.samples;
        }
        const uint64_t length = slot.frames.load(std::memory_order_relaxed);
        if (length == 0)
            continue;
        // Never read past the buffer, whatever `frames` claims.
        const uint64_t usable = std::min<uint64_t>(length, samples->size() / 2);
        const float g = slot.gain.load(std::memory_order_relaxed) * wall;
        uint64_t p = slot.position.load(std::memory_order_acquire);
        const float *s = samples->data();
        if (slot.looping.load(std::memory_order_relaxed)) {
            if (usable == 0)
                continue;
            for (size_t k = 0; k < frames; ++k) {
                if (p >= usable)
                    p = 0;
                cart[2 * k] += s[2 * p] * g;
                cart[2 * k + 1] += s[2 * p + 1] * g;
                ++p;
            }
        } else {
            for (size_t k = 0; k < frames; ++k) {
                if (p >= usable) {
                    slot.playing.store(false, std::memory_order_relaxed);
                    break;
                }
                cart[2 * k] += s[2 * p] * g;
                cart[2 * k + 1] += s[2 * p + 1] * g;
                ++p;
            }
        }
        slot.position.store(p, std::memory_order_relaxed);
    }
}

} // namespace zorvi::audio
