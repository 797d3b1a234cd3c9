#pragma once
// One-pass conversion of a decoded track to interleaved stereo at the engine rate: 4-point cubic
// Hermite interpolation in 32-bit floats, mono duplicated, channels past the second dropped.
// The decoded track is consumed: at the engine rate its own samples become the result (stereo
// as they are, mono widened in place), so a long track is never held twice; at another rate the
// result is the one new buffer and the input is freed when it is done.
#include "audio/core/decoded_audio.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <vector>

namespace zorvi::audio {

Result<std::vector<float>> resample_to_rate(DecodedAudio &&audio, uint32_t target_rate);

} // namespace zorvi::audio
