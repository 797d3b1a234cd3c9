#pragma once
// One-pass conversion of a decoded track to interleaved stereo at the engine rate: 4-point cubic
// Hermite interpolation in 32-bit floats, mono duplicated, channels past the second dropped.
#include "audio/decoder/track_decoding.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <vector>

namespace zorvi::audio {

Result<std::vector<float>> resample_to_rate(const DecodedAudio &audio, uint32_t target_rate);

} // namespace zorvi::audio
