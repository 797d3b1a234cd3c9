#include "platform/text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace zorvi::platform::text {

std::optional<Utf8Char> decode_utf8(std::string_view bytes, std::size_t at) noexcept {
    if (at >= bytes.size())
        return std::nullopt;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
    const unsigned char c = b(0);
    if (c < 0x80)
        return Utf8Char{c, 1};
    // The allowed range of the second byte rules out overlong forms, surrogates and values
    // above U+10FFFF; the bytes after it are plain continuation bytes.
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return std::nullopt;
    }
    if (bytes.size() - at < n)
        return std::nullopt;
    if (b(1) < lo || b(1) > hi)
        return std::nullopt;
    cp = (cp << 6) | (b(1) & 0x3F);
    for (std::size_t k = 2; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    return Utf8Char{cp, n};
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Most text is ASCII: step over it eight bytes at a time.
        if (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        auto len = utf8_sequence_length(bytes, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        auto len = utf8_sequence_length(bytes, i);
        if (len == 0) {
            out.append("\xEF\xBF\xBD");
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

} // namespace zorvi::platform::text
