#pragma once
// Shared by every processor kind's parameter checks and messages.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "records/text/message_float.hpp"

namespace zorvi::audio::effects {

// Both ends included; written so that NaN fails.
inline bool in_range(float value, float lo, float hi) noexcept {
    return value >= lo && value <= hi;
}

// "{kind}: {name} {value}{tail}", the value as messages write numbers.
inline std::string range_message(std::string_view kind, std::string_view name, float value,
                                 std::string_view tail) {
    return fmt::format("{}: {} {}{}", kind, name, records::text::message_float(value), tail);
}

inline std::string unknown_param_message(std::string_view kind, std::string_view name) {
    return fmt::format("{}: unknown param '{}'", kind, name);
}

} // namespace zorvi::audio::effects
