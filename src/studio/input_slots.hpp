#pragma once
// The engine's side of the input slots: which opener a source goes to, and the slots' ids.
#include <cstddef>
#include <string_view>

namespace zorvi::studio {

// "http://" or "https://" at the start, compared byte for byte (so lower case only).
constexpr bool is_stream_address(std::string_view source) noexcept {
    return source.starts_with("http://") || source.starts_with("https://");
}

// "mic1" .. "mic8" for slot indexes 0 .. 7.
std::string_view mic_slot_id(size_t slot) noexcept;

} // namespace zorvi::studio
