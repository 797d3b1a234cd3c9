#pragma once
// The one UTF-8 check: well-formed sequences only (no overlong forms, no surrogates, nothing
// above U+10FFFF). Every place that validates or converts text from outside goes through it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::platform::text {

struct Utf8Char {
    char32_t code_point = 0;
    std::size_t length = 0; // 1 to 4 bytes
};

// The character whose sequence starts at bytes[at], or none when no well-formed one does there
// (a sequence cut short by the end of the bytes included).
std::optional<Utf8Char> decode_utf8(std::string_view bytes, std::size_t at) noexcept;

// The length of the well-formed sequence at bytes[at], or 0.
inline std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) noexcept {
    auto c = decode_utf8(bytes, at);
    return c ? c->length : 0;
}

bool is_valid_utf8(std::string_view bytes) noexcept;

// The bytes with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace zorvi::platform::text
