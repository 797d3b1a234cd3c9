#include "audio/input_slots/live_stream_resampler.hpp"

#include <algorithm>
#include <cmath>

namespace zorvi::audio {

void LiveStreamResampler::reset(uint32_t source_rate, uint32_t target_rate) {
    *this = LiveStreamResampler(source_rate, target_rate);
}

void LiveStreamResampler::process(const float *samples, size_t count, uint32_t channels,
                                  std::vector<float> &out) {
    const size_t c = std::max<uint32_t>(1, channels);
    if (c == 2 && source_rate_ == target_rate_) {
        out.insert(out.end(), samples, samples + count);
        return;
    }
    const size_t n = count / c;
    if (n == 0 || target_rate_ == 0)
        return;
    const double step = double(source_rate_) / double(target_rate_);
    // Frame k of the block, with the previous block's last frame as frame -1.
    auto left_of = [&](ptrdiff_t k) { return k < 0 ? last_left_ : samples[size_t(k) * c]; };
    auto right_of = [&](ptrdiff_t k) {
        if (k < 0)
            return last_right_;
        return c >= 2 ? samples[size_t(k) * c + 1] : samples[size_t(k) * c];
    };
    // With a saved frame the positions count from it (frame -1), so frames -1 .. n-1 are there
    // to interpolate between; without one, from frame 0.
    const ptrdiff_t origin = has_last_ ? -1 : 0;
    const double span = double(ptrdiff_t(n) - 1 - origin); // positions whose next frame is here
    while (position_ < span) {
        const double whole = std::floor(position_);
        const float f = float(position_ - whole);
        const ptrdiff_t r = ptrdiff_t(whole) + origin;
        const float l0 = left_of(r), r0 = right_of(r);
        const float l1 = left_of(r + 1), r1 = right_of(r + 1);
        out.push_back(l0 + (l1 - l0) * f);
        out.push_back(r0 + (r1 - r0) * f);
        position_ += step;
    }
    position_ -= span;
    last_left_ = left_of(ptrdiff_t(n) - 1);
    last_right_ = right_of(ptrdiff_t(n) - 1);
    has_last_ = true;
}

} // namespace zorvi::audio
