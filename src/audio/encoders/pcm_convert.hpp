#pragma once
// The float-to-integer sample conversions shared by the encoders and the recorders. The
// single-sample forms are inline so the run forms (and callers' loops) can vectorise them.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

namespace zorvi::audio {

// Clamped to -1..1, scaled by 32767 and truncated toward zero, so -1.0 gives -32767 (never
// -32768); NaN is silence.
inline int16_t float_to_pcm16(float x) {
    const float v = x != x ? 0.0f : std::min(std::max(x, -1.0f), 1.0f);
    return static_cast<int16_t>(v * 32767.0f);
}

// Clamped to -1..1, scaled by 2^(bits-1) - 1 and truncated toward zero, saturating at the
// 32-bit limits; NaN is silence. `bits` is taken within 1..32.
inline int32_t float_to_pcm_int(float x, uint32_t bits) {
    bits = std::clamp<uint32_t>(bits, 1, 32);
    const float scale = static_cast<float>((uint64_t{1} << (bits - 1)) - 1);
    const float v = (x != x ? 0.0f : std::min(std::max(x, -1.0f), 1.0f)) * scale;
    // 2^31 - 1 is not a float: the nearest one, 2^31, is already out of range.
    if (v >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v); // -2^31 is exact
}

// The same over a run; `out` holds at least in.size() samples.
void floats_to_pcm16(std::span<const float> in, int16_t *out);
void floats_to_pcm_int(std::span<const float> in, uint32_t bits, int32_t *out);

} // namespace zorvi::audio
