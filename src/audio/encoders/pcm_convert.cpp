#include "audio/encoders/pcm_convert.hpp"

namespace zorvi::audio {

void floats_to_pcm16(std::span<const float> in, int16_t *out) {
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = float_to_pcm16(in[i]);
}

void floats_to_pcm_int(std::span<const float> in, uint32_t bits, int32_t *out) {
    if (bits >= 32) {
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = float_to_pcm_int(in[i], 32);
        return;
    }
    // Below 32 bits nothing can saturate, and the loop stays branch-free.
    const float scale = static_cast<float>((uint32_t{1} << (std::max<uint32_t>(bits, 1) - 1)) - 1);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float x = in[i];
        out[i] = static_cast<int32_t>((x != x ? 0.0f : std::min(std::max(x, -1.0f), 1.0f)) * scale);
    }
}

} // namespace zorvi::audio
