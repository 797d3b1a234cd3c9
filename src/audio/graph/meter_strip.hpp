#pragma once
// Level, held peak and sliding RMS of one channel. Sized once for a sample rate; push and
// finalize never allocate, lock or call the system (they run on the audio thread).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvi::audio {

class MeterStrip {
public:
    explicit MeterStrip(uint32_t sample_rate);

    void push(float x) noexcept;
    // Once per period with its frame count.
    void finalize(uint64_t frames) noexcept;

    float level_out() const noexcept { return level_out_; }
    float rms_out() const noexcept { return rms_out_; }
    float held_out() const noexcept { return held_out_; }

    size_t window_size() const noexcept { return window_.size(); }
    int32_t hold_frames() const noexcept { return hold_frames_; }
    float decay() const noexcept { return decay_; }

private:
    std::vector<float> window_; // squares of the last W samples, used as a ring
    uint64_t position_ = 0;
    double sum_ = 0.0;
    float period_peak_ = 0.0f;
    float held_ = 0.0f;
    int32_t hold_counter_ = 0;
    int32_t hold_frames_;
    float decay_;
    float level_out_ = 0.0f;
    float rms_out_ = 0.0f;
    float held_out_ = 0.0f;
};

} // namespace zorvi::audio
