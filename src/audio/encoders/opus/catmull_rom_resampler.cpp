/*
 * Resamples by moving a fractional read position through the input, step_ input frames per output
 * frame, and evaluating a cubic over four neighbouring frames at each stop. process puts the saved
 * tail of the previous block in front of the new one, emits frames until the position passes the
 * end, then saves the overshoot and a new tail. A change of rate or channel count needs reset,
 * because the saved samples are interleaved by the old count.
 */
#include "audio/encoders/opus/catmull_rom_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zorvi::audio {
namespace {

// Gives p1 at t = 0 and p2 at t = 1, so adjoining segments meet without a step.
inline float catmull_rom(float p0, float p1, float p2, float p3, float t) {
    return p1 + t * ((p2 - p0) * 0.5f + t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) +
                                             t * ((p1 - p2) * 1.5f + (p3 - p0) * 0.5f)));
}

} // namespace

void CatmullRomResampler::reset(uint32_t input_rate, uint8_t channels) {
    channels_ = std::max<uint8_t>(channels, 1);
    // Input frames per output frame: 44100 Hz gives 0.91875, 96000 Hz gives 2.
    step_ = static_cast<double>(input_rate) / static_cast<double>(kOutputRate);
    position_ = 0.0;
    history_.clear();
    work_.clear();
}

void CatmullRomResampler::process(std::span<const float> input, std::vector<float> &out) {
    const size_t ch = channels_;
    const size_t n = input.size() / ch;
    if (n == 0 || step_ <= 0.0)
        return;
    const size_t h = history_.size() / ch;
    const size_t e = h + n;
    work_.resize(e * ch);
    std::copy(history_.begin(), history_.end(), work_.begin());
    std::copy(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n * ch),
              work_.begin() + static_cast<std::ptrdiff_t>(h * ch));

    // position_ counts from the end of the old frames, which is index h in work_.
    double p = static_cast<double>(h) + position_;
    const double end = static_cast<double>(e);
    // Room for the ceil((end - p) / step) frames the loop gives, and one for rounding.
    const size_t room = p < end ? static_cast<size_t>((end - p) / step_) + 2 : 0;
    const size_t base = out.size();
    // Grow geometrically: sizing to just this block on every call would copy the whole
    // output each time.
    if (out.capacity() < base + room * ch)
        out.reserve(std::max(base + room * ch, 2 * out.capacity()));
    out.resize(base + room * ch);
    size_t at = base;
    const float *w = work_.data();
    const size_t last = e - 1;
    // Frames whose four neighbours all lie inside the block need no clamping.
    const double inner_end = e >= 3 ? static_cast<double>(e - 2) : 0.0;
    while (p < end) {
        if (at == out.size())
            out.resize(out.size() + ch);
        float *dst = out.data() + at;
        const size_t o = static_cast<size_t>(p);
        const float t = static_cast<float>(p - static_cast<double>(o));
        // p < e - 2 keeps o + 2 at or below the last frame.
        if (ch == 2 && o >= 1 && p < inner_end) {
            const float *f = w + 2 * (o - 1);
            dst[0] = catmull_rom(f[0], f[2], f[4], f[6], t);
            dst[1] = catmull_rom(f[1], f[3], f[5], f[7], t);
        } else {
            const float *f0 = w + ch * (o == 0 ? 0 : o - 1);
            const float *f1 = w + ch * o;
            const float *f2 = w + ch * std::min(o + 1, last);
            const float *f3 = w + ch * std::min(o + 2, last);
            for (size_t c = 0; c < ch; ++c)
                dst[c] = catmull_rom(f0[c], f1[c], f2[c], f3[c], t);
        }
        at += ch;
        p += step_;
    }
    out.resize(at);
    // The overshoot, at least 0 once the loop has ended, carries the phase into the next block.
    position_ = p - end;
    const size_t keep = std::min<size_t>(3, e);
    history_.assign(work_.end() - static_cast<std::ptrdiff_t>(keep * ch), work_.end());
}

} // namespace zorvi::audio
