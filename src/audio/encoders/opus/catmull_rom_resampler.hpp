#pragma once
// Cubic (Catmull-Rom) interpolation of interleaved float frames to 48000 Hz, block by block. The
// read position runs on across blocks, so no input frame is skipped or read twice; at the end
// of a block the look-ahead is clamped to its last frame rather than waiting for the next one.
#include <cstdint>
#include <span>
#include <vector>

namespace zorvi::audio {

class CatmullRomResampler {
public:
    static constexpr uint32_t kOutputRate = 48000;

    // Starts over for a new stream.
    void reset(uint32_t input_rate, uint8_t channels);

    // Appends the 48 kHz frames of `input` to `out`; a block without one whole frame adds
    // nothing and leaves the state as it was.
    void process(std::span<const float> input, std::vector<float> &out);

private:
    std::vector<float> history_; // the last frames (at most 3) of the previous block
    std::vector<float> work_;    // history followed by the block, reused between calls
    double position_ = 0.0;      // relative to the end of the previous block's frames
    double step_ = 1.0;
    uint8_t channels_ = 2;
};

} // namespace zorvi::audio
