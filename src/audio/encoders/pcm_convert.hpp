#pragma once
// The float-to-integer sample conversions shared by the encoders and the recorders.
#include <cstdint>

namespace zorvi::audio {

// Clamped to -1..1, scaled by 32767 and truncated toward zero, so -1.0 gives -32767 (never
// -32768); NaN is silence.
int16_t float_to_pcm16(float x);

// Clamped to -1..1, scaled by 2^(bits-1) - 1 and truncated toward zero, saturating at the
// 32-bit limits; NaN is silence. `bits` is taken within 1..32.
int32_t float_to_pcm_int(float x, uint32_t bits);

} // namespace zorvi::audio
