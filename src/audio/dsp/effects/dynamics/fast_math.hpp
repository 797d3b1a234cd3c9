#pragma once
// Bit-mask selection for gain computers that run per sample, so their loops vectorise.
#include <bit>
#include <cstdint>

namespace zorvi::audio::effects {

// `when ? a : b` by bit masks: a float ?: is a branch to the vectoriser (a compare might trap).
inline float pick(bool when, float a, float b) noexcept {
    const int32_t mask = -int32_t(when);
    return std::bit_cast<float>((std::bit_cast<int32_t>(a) & mask) |
                                (std::bit_cast<int32_t>(b) & ~mask));
}

} // namespace zorvi::audio::effects
