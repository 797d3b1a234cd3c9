#pragma once
// Derived values shared by the dynamics kinds.
#include <cmath>

namespace zorvi::audio::effects {

// One-pole smoothing coefficient of a time constant; 0 for a time that is not above 0.
inline float one_pole_coefficient(float time_ms, float rate) noexcept {
    const float seconds = time_ms * 0.001f;
    if (!(seconds > 0.0f))
        return 0.0f;
    return std::exp(-1.0f / (seconds * rate));
}

} // namespace zorvi::audio::effects
