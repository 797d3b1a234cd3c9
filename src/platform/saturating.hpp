#pragma once
// A frame or sample count from a computed double: NaN and negatives are 0, values past the
// range are its maximum (a plain cast of those is undefined).
#include <cstdint>
#include <limits>

namespace zorvi::platform {

constexpr std::uint64_t saturating_u64(double v) noexcept {
    if (!(v > 0.0))
        return 0;
    if (v >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

} // namespace zorvi::platform
