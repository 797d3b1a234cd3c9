#include "audio/encoders/pcm_convert.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorvi::audio {

int16_t float_to_pcm16(float x) {
    if (std::isnan(x))
        return 0;
    float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
    return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

int32_t float_to_pcm_int(float x, uint32_t bits) {
    if (std::isnan(x))
        return 0;
    bits = std::clamp<uint32_t>(bits, 1, 32);
    const float scale = static_cast<float>((uint64_t{1} << (bits - 1)) - 1);
    const float v = std::clamp(x, -1.0f, 1.0f) * scale;
    // 2^31 - 1 is not a float: the nearest one, 2^31, is already out of range.
    if (v >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

} // namespace zorvi::audio
