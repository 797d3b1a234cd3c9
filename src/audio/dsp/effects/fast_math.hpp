#pragma once
// Natural logarithm and power of two for gain computers that run per sample. Plain float
// arithmetic and bit moves only, so a loop over them vectorises and gives every sample the same
// result whether it lands in a vector or in the scalar tail. Errors: about 4e-8 absolute in
// fast_ln, 2e-7 relative in fast_exp2, far below what a level in dB can show.
#include <bit>
#include <cstdint>

namespace zorvi::audio::effects {

// `when ? a : b` by bit masks: a float ?: is a branch to the vectoriser (a compare might trap).
inline float pick(bool when, float a, float b) noexcept {
    const int32_t mask = -int32_t(when);
    return std::bit_cast<float>((std::bit_cast<int32_t>(a) & mask) |
                                (std::bit_cast<int32_t>(b) & ~mask));
}

// Natural logarithm of a positive, normal, finite x.
inline float fast_ln(float x) noexcept {
    // x = 2^e * m with m in [sqrt(1/2), sqrt(2)), then ln m = 2 atanh(s), s = (m-1)/(m+1).
    const int32_t bits = std::bit_cast<int32_t>(x);
    const int32_t e = (bits - 0x3f3504f3) >> 23;
    const float m = std::bit_cast<float>(bits - (e << 23));
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    const float ln_m = 2.0f * s * (1.0f + s2 * (0.33333334f + s2 * (0.2f + s2 * 0.14285715f)));
    return float(e) * 0.6931472f + ln_m;
}

// 2^y for y in [-126, 126].
inline float fast_exp2(float y) noexcept {
    // y = n + f with n the nearest integer and f in [-0.5, 0.5]; 2^f = e^(f ln 2) by its series.
    constexpr float k_round = 12582912.0f; // 1.5 * 2^23: adding it rounds to an integer
    const float n = (y + k_round) - k_round;
    const float t = (y - n) * 0.6931472f;
    // Powers of t side by side (Estrin's scheme): a short chain of dependent steps.
    const float t2 = t * t;
    const float t4 = t2 * t2;
    const float low = (1.0f + t) + t2 * (0.5f + t * 0.16666667f);
    const float high = (0.041666668f + t * 0.008333334f) + t2 * 0.0013888889f;
    const float p = low + t4 * high;
    const float scale = std::bit_cast<float>((int32_t(n) + 127) << 23);
    return p * scale;
}

} // namespace zorvi::audio::effects
