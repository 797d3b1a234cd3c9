#include "audio/encoders/pcm_convert.hpp"

#include <algorithm>
#include <bit>

namespace zorvi::audio {

namespace {

// float_to_pcm16's clamp with NaN made 0 by a mask, not a ?: (a branch to the vectoriser).
inline float clamp_unit(float x) {
    const float clamped = std::min(std::max(x, -1.0f), 1.0f);
    const int32_t keep = -static_cast<int32_t>(x == x);
    return std::bit_cast<float>(std::bit_cast<int32_t>(clamped) & keep);
}

} // namespace

void floats_to_pcm16(std::span<const float> in, int16_t *out) {
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = static_cast<int16_t>(clamp_unit(in[i]) * 32767.0f);
}

void floats_to_pcm_int(std::span<const float> in, uint32_t bits, int32_t *out) {
    if (bits >= 32) {
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = float_to_pcm_int(in[i], 32);
        return;
    }
    // Below 32 bits nothing can saturate, and the loop stays branch-free.
    const float scale = static_cast<float>((uint32_t{1} << (std::max<uint32_t>(bits, 1) - 1)) - 1);
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = static_cast<int32_t>(clamp_unit(in[i]) * scale);
}

} // namespace zorvi::audio
