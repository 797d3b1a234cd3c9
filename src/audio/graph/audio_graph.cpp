/*
 * Mixes two decks, the input bus and the cart bus into one stereo output and meters the decks and
 * the result. Each frame steps the gains toward their targets, weighs the decks by the crossfader,
 * sums, applies the master gain and soft-clips. mix_silence is the cheaper path for silent input;
 * it refuses while a gain is still moving, and the caller must then run mix. Both share the gains,
 * the strips and silent_frames_.
 */
#include "audio/graph/audio_graph.hpp"

#include <algorithm>
#include <cmath>

namespace zorvi::audio {

namespace {
inline float at(std::span<const float> s, size_t i) noexcept {
    return i < s.size() ? s[i] : 0.0f;
}

// Lands exactly on the target instead of overshooting, which lets mix_silence compare with !=.
// From 0.5 to 1.0 with step 0.3 the gain goes to 0.8, then 1.0.
inline void ramp(float &gain, float target, float step) noexcept {
    float d = target - gain;
    if (step >= std::fabs(d))
        gain = target;
    else
        gain = gain + step * (d > 0.0f ? 1.0f : -1.0f);
}
} // namespace

// A full ramp from 0 to 1 takes about 10 ms: 48000 Hz gives 480 steps of 1/480. The floor of 1
// avoids dividing by zero at rates below 100 Hz.
AudioGraph::AudioGraph(uint32_t sample_rate, uint64_t channels)
    : strips_{MeterStrip(sample_rate), MeterStrip(sample_rate), MeterStrip(sample_rate),
              MeterStrip(sample_rate), MeterStrip(sample_rate), MeterStrip(sample_rate)},
      channels_(channels),
      ramp_step_(1.0f / std::max(1.0f, std::trunc(float(sample_rate) * 0.01f))),
      silent_frames_(strips_[0].window_size()) {}

void AudioGraph::mix(std::span<const float> deck_a, std::span<const float> deck_b,
                     std::span<const float> input_bus, std::span<const float> cart_bus,
                     std::span<float> out) noexcept {
    const float x = crossfader_;
    float weight_a, weight_b;
    // Curve 1 keeps the summed power constant, about 0.707 each at x = 0.5; the linear one keeps
    // the summed weight at 1, so 0.5 each.
    if (curve_ == 1) {
        weight_a = std::cos(x * 1.5707964f);
        weight_b = std::sin(x * 1.5707964f);
    } else {
        weight_a = 1.0f - x;
        weight_b = x;
    }
    const uint64_t ch = std::max<uint64_t>(1, channels_);
    const size_t frames = ch > out.size() ? 0 : out.size() / ch;
    // Real samples may enter the windows now, so mix_silence must refill them with zeros before it
    // may skip pushing.
    silent_frames_ = 0;
    for (size_t k = 0; k < frames; ++k) {
        const size_t i = 2 * k;
        ramp(deck_a_gain_, deck_a_target_, ramp_step_);
        ramp(deck_b_gain_, deck_b_target_, ramp_step_);
        ramp(master_gain_, master_target_, ramp_step_);
        const float a_l = (at(deck_a, i) * deck_a_gain_) * weight_a;
        const float a_r = (at(deck_a, i + 1) * deck_a_gain_) * weight_a;
        const float b_l = (at(deck_b, i) * deck_b_gain_) * weight_b;
        const float b_r = (at(deck_b, i + 1) * deck_b_gain_) * weight_b;
        float left = (((a_l + b_l) + at(input_bus, i)) + at(cart_bus, i)) * master_gain_;
        float right = (((a_r + b_r) + at(input_bus, i + 1)) + at(cart_bus, i + 1)) * master_gain_;
        left = soft_clip(left);
        right = soft_clip(right);
        // With fewer than two channels the frame has no room for both sides.
        if (i < out.size())
            out[i] = left;
        if (i + 1 < out.size())
            out[i + 1] = right;
        strips_[0].push(a_l);
        strips_[1].push(a_r);
        strips_[2].push(b_l);
        strips_[3].push(b_r);
        strips_[4].push(left);
        strips_[5].push(right);
    }
    finalize_strips(frames);
}

// Takes no input spans: the caller must know that all four are silent.
bool AudioGraph::mix_silence(std::span<float> out) noexcept {
    if (deck_a_gain_ != deck_a_target_ || deck_b_gain_ != deck_b_target_ ||
        master_gain_ != master_target_)
        return false;
    // What ramp() leaves, down to the sign of a zero.
    deck_a_gain_ = deck_a_target_;
    deck_b_gain_ = deck_b_target_;
    master_gain_ = master_target_;
    const uint64_t ch = std::max<uint64_t>(1, channels_);
    const size_t frames = ch > out.size() ? 0 : out.size() / ch;
    // Each deck term is a zero, and +0.0 buses make their sum +0.0: only the master gain can
    // give it a sign.
    const float v = soft_clip(0.0f * master_gain_);
    for (size_t k = 0; k < frames; ++k) {
        const size_t i = 2 * k;
        if (i < out.size())
            out[i] = v;
        if (i + 1 < out.size())
            out[i + 1] = v;
    }
    // A zero pushed into a window of zeros changes no sum, peak or square; the ring's next cell
    // is then of no account, as every cell holds the same.
    const size_t window = strips_[0].window_size();
    // With a window of 1000 and 480-frame periods the count goes 480, 960, 1000, and the fourth
    // call pushes nothing.
    if (silent_frames_ < window) {
        for (size_t s = 0; s < 6; ++s)
            for (size_t k = 0; k < frames; ++k)
                strips_[s].push(0.0f);
        silent_frames_ = std::min<uint64_t>(window, silent_frames_ + frames);
    }
    finalize_strips(frames);
    return true;
}

// The snapshot holds six levels, then six held values, then six RMS values: strip 4, the left
// output, lands at 4, 10 and 16.
void AudioGraph::finalize_strips(size_t frames) noexcept {
    for (size_t s = 0; s < 6; ++s) {
        strips_[s].finalize(frames);
        snapshot_[s] = strips_[s].level_out();
        snapshot_[6 + s] = strips_[s].held_out();
        snapshot_[12 + s] = strips_[s].rms_out();
    }
}

} // namespace zorvi::audio
