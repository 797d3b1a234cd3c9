#include "audio/encoders/opus/catmull_rom_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zorvi::audio {
namespace {

inline float catmull_rom(float p0, float p1, float p2, float p3, float t) {
    return p1 + t * ((p2 - p0) * 0.5f + t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) +
                                             t * ((p1 - p2) * 1.5f + (p3 - p0) * 0.5f)));
}

} // namespace

void CatmullRomResampler::reset(uint32_t input_rate, uint8_t channels) {
    channels_ = std::max<uint8_t>(channels, 1);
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

    double p = static_cast<double>(h) + position_;
    const double end = static_cast<double>(e);
    const size_t estimate = p < end ? static_cast<size_t>((end - p) / step_) + 2 : 0;
    // Grow geometrically: a reserve of just this block per call would copy the whole output
    // again on every call.
    const size_t need = out.size() + estimate * ch;
    if (out.capacity() < need)
        out.reserve(std::max(need, 2 * out.capacity()));
    const float *w = work_.data();
    const size_t last = e - 1;
    if (ch == 2) {
        while (p < end) {
            const size_t o = static_cast<size_t>(p);
            const float t = static_cast<float>(p - static_cast<double>(o));
            const float *f0 = w + 2 * (o == 0 ? 0 : o - 1);
            const float *f1 = w + 2 * o;
            const float *f2 = w + 2 * std::min(o + 1, last);
            const float *f3 = w + 2 * std::min(o + 2, last);
            out.push_back(catmull_rom(f0[0], f1[0], f2[0], f3[0], t));
            out.push_back(catmull_rom(f0[1], f1[1], f2[1], f3[1], t));
            p += step_;
        }
    } else {
        while (p < end) {
            const size_t o = static_cast<size_t>(p);
            const float t = static_cast<float>(p - static_cast<double>(o));
            const float *f0 = w + ch * (o == 0 ? 0 : o - 1);
            const float *f1 = w + ch * o;
            const float *f2 = w + ch * std::min(o + 1, last);
            const float *f3 = w + ch * std::min(o + 2, last);
            for (size_t c = 0; c < ch; ++c)
                out.push_back(catmull_rom(f0[c], f1[c], f2[c], f3[c], t));
            p += step_;
        }
    }
    position_ = p - end;
    const size_t keep = std::min<size_t>(3, e);
    history_.assign(work_.end() - static_cast<std::ptrdiff_t>(keep * ch), work_.end());
}

} // namespace zorvi::audio
