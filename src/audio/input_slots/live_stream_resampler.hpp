#pragma once
// Rate and channel conversion of a network stream's decoded blocks to interleaved stereo at the
// engine rate, by linear interpolation that runs on across blocks.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvi::audio {

class LiveStreamResampler {
public:
    LiveStreamResampler(uint32_t source_rate, uint32_t target_rate)
        : source_rate_(source_rate), target_rate_(target_rate) {}

    // Starts again (position 0, no saved frame) for a new source rate.
    void reset(uint32_t source_rate, uint32_t target_rate);

    // Appends the block's stereo frames at the target rate to `out`: the first two channels
    // (mono doubled), further ones ignored. Stereo at the target rate is copied unchanged.
    // Each output needs the input frame after its position, so the last outputs of a block
    // wait for the next one: the block's last frame is kept as frame -1 of the next block, and
    // converting a stream in blocks gives the outputs of converting it whole.
    void process(const float *samples, size_t count, uint32_t channels, std::vector<float> &out);

    uint32_t source_rate() const { return source_rate_; }
    uint32_t target_rate() const { return target_rate_; }
    double position() const { return position_; }
    bool has_last() const { return has_last_; }

private:
    double position_ = 0.0;
    float last_left_ = 0.0f;
    float last_right_ = 0.0f;
    uint32_t source_rate_;
    uint32_t target_rate_;
    bool has_last_ = false;
};

} // namespace zorvi::audio
