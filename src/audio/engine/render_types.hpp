#pragma once
// The render's slot count and clock, for headers that hold the render's parts without its code.
#include <chrono>
#include <cstddef>

#include "db/settings_keys.hpp"

namespace zorvi::audio {

inline constexpr size_t kInputSlots = db::keys::kInputSlotCount;

// What the callback times its own period with; tests step a clock of their own.
using RenderClock = std::chrono::steady_clock::time_point (*)() noexcept;

} // namespace zorvi::audio
