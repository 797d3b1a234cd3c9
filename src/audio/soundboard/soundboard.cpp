#include "audio/soundboard/soundboard.hpp"

#include <algorithm>
#include <cmath>

namespace zorvi::audio {

void PadSlot::set_samples(std::shared_ptr<const std::vector<float>> samples, uint64_t frames) {
    auto next = std::make_shared<PadBuffer>();
    if (samples) {
        const auto bad = std::count_if(samples->begin(), samples->end(),
                                       [](float v) { return !std::isfinite(v); });
        if (bad > 0) {
            auto clean = std::make_shared<std::vector<float>>(*samples);
            for (float &v : *clean)
                if (!std::isfinite(v))
                    v = 0.0f;
            samples = std::move(clean);
            next->non_finite = uint64_t(bad);
        }
    }
    next->samples = std::move(samples);
    next->frames = next->samples ? frames : 0;
    buffer.publish(std::move(next));
}

Soundboard::Soundboard() {
    for (auto &s : slots_)
        s = std::make_shared<PadSlot>();
}

void Soundboard::mix_period(std::vector<float> &cart, size_t frames,
                            PadMixReport *report) noexcept {
    cart.resize(2 * frames);
    std::fill(cart.begin(), cart.end(), 0.0f);
    if (report)
        report->non_finite.fill(0);
    const float wall = volume.load(std::memory_order_relaxed);
    for (size_t i = 0; i < MAX_PADS; ++i) {
        PadSlot &slot = *slots_[i];
        if (!slot.playing.load(std::memory_order_acquire))
            continue;
        const PadBuffer &buffer = *slot.buffer.read();
        if (!buffer.samples || buffer.frames == 0)
            continue;
        // Never read past the buffer, whatever `frames` claims.
        const uint64_t usable = std::min<uint64_t>(buffer.frames, buffer.samples->size() / 2);
        const float g = slot.gain.load(std::memory_order_relaxed) * wall;
        uint64_t p = slot.position.load(std::memory_order_acquire);
        const float *s = buffer.samples->data();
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
        if (report) {
            report->non_finite[i] = uint32_t(std::min<uint64_t>(buffer.non_finite, UINT32_MAX));
            report->source[i] = buffer.samples.get();
        }
    }
}

} // namespace zorvi::audio
