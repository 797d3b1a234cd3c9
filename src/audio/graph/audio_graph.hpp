#pragma once
// The mixing core of the master output: two decks through the crossfade law and their gains,
// plus the input and cart buses, times the ramped master gain, soft-clipped and metered.
#include <array>
#include <cstdint>
#include <span>

#include "audio/graph/meter_strip.hpp"

namespace zorvi::audio {

class AudioGraph {
public:
    AudioGraph(uint32_t sample_rate, uint64_t channels);

    // Inputs are interleaved stereo; a block shorter than the output reads as silence for the
    // frames it lacks. Writes two samples per frame from the start of `out`.
    void mix(std::span<const float> deck_a, std::span<const float> deck_b,
             std::span<const float> input_bus, std::span<const float> cart_bus,
             std::span<float> out) noexcept;
    // The same as mix() of four buses of +0.0 samples, done without the per-frame work while
    // no gain ramps; false, with nothing done, while one does (then call mix()).
    bool mix_silence(std::span<float> out) noexcept;

    void set_targets(float master, float deck_a, float deck_b) noexcept {
        master_target_ = master;
        deck_a_target_ = deck_a;
        deck_b_target_ = deck_b;
    }
    void set_crossfader(float x) noexcept { crossfader_ = x; }
    void set_curve(uint8_t curve) noexcept { curve_ = curve; }

    // deck_a_l … rms_master_r, the first 18 meter levels.
    const std::array<float, 18> &snapshot() const noexcept { return snapshot_; }
    const MeterStrip &strip(size_t i) const noexcept { return strips_[i]; }
    float ramp_step() const noexcept { return ramp_step_; }
    float master_gain() const noexcept { return master_gain_; }
    float deck_a_gain() const noexcept { return deck_a_gain_; }
    float deck_b_gain() const noexcept { return deck_b_gain_; }
    float crossfader() const noexcept { return crossfader_; }
    uint8_t curve() const noexcept { return curve_; }

private:
    void finalize_strips(size_t frames) noexcept;

    std::array<MeterStrip, 6> strips_;
    float crossfader_ = 0.5f;
    uint8_t curve_ = 1;
    uint64_t channels_;
    std::array<float, 18> snapshot_{};
    float master_gain_ = 1.0f, master_target_ = 1.0f;
    float deck_a_gain_ = 1.0f, deck_a_target_ = 1.0f;
    float deck_b_gain_ = 1.0f, deck_b_target_ = 1.0f;
    float ramp_step_;
    // Silent frames since mix() last ran, up to a window (a full one when built): once the
    // strips' windows hold only zeros, a silent frame leaves every meter as it was.
    uint64_t silent_frames_;
};

// Soft clipper: continuous at 1, at most 1.5 in magnitude.
inline float soft_clip(float v) noexcept {
    float a = v < 0.0f ? -v : v;
    if (a > 1.0f) {
        float h = a - 1.0f;
        float c = 1.0f + h / (h * h + 1.0f);
        return v < 0.0f ? -c : c;
    }
    return v;
}

} // namespace zorvi::audio
