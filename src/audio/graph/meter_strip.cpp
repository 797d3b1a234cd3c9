/*
 * Keeps one channel's meters: push folds each sample into a period peak and a running sum of
 * squares over a ring, and finalize turns both into the readable levels. The peak starts again
 * each period; sum and ring run on.
 */
#include "audio/graph/meter_strip.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorvi::audio {

namespace {
int32_t saturate_i32(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (v <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}
} // namespace

// At 48000 Hz the window holds 14400 squares (300 ms), the hold lasts 96000 frames, and decay_ per
// frame brings a held peak to 1 % after 24000 frames.
MeterStrip::MeterStrip(uint32_t sample_rate)
    : window_(std::max<size_t>(64, size_t(std::trunc(double(sample_rate) * 300.0 / 1000.0))), 0.0f),
      hold_frames_(saturate_i32(double(sample_rate) * 2.0)),
      decay_(float(std::pow(0.01, 1.0 / (double(sample_rate) * 0.5)))) {}

void MeterStrip::push(float x) noexcept {
    float a = std::fabs(x);
    if (a > period_peak_)
        period_peak_ = a;
    float s = x * x;
    float d = s - window_[position_];
    sum_ += double(d);
    window_[position_] = s;
    if (++position_ == window_.size())
        position_ = 0;
}

void MeterStrip::finalize(uint64_t frames) noexcept {
    // Rounding can leave the sum just below zero, whose root would be NaN.
    rms_out_ = float(std::sqrt(std::max(sum_, 0.0) / double(window_.size())));
    level_out_ = period_peak_;
    if (period_peak_ >= held_) {
        held_ = period_peak_;
        hold_counter_ = hold_frames_;
    } else {
        int64_t c = int64_t(hold_counter_) - int64_t(std::min<uint64_t>(frames, 1ull << 40));
        if (c > 0) {
            hold_counter_ = int32_t(c);
        } else {
            hold_counter_ = 0;
            held_ = held_ * std::pow(decay_, float(frames));
            if (held_ < 0.000001f)
                held_ = 0.0f;
        }
    }
    held_out_ = held_;
    period_peak_ = 0.0f;
}

} // namespace zorvi::audio
