/*
 * Decodes UTF-8 strictly and builds on that one decoder to check or repair whole texts. A table
 * keyed by lead byte gives the length and the range of the second byte, so decode_utf8 needs no
 * range check on the finished code point. is_valid_utf8 and lossy_utf8 walk a text through
 * utf8_sequence_length, where 0 marks a bad start.
 */
#include "platform/text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace zorvi::platform::text {

namespace {

// The well-formed sequences of RFC 3629 by lead byte: the range of the second byte rules out
// overlong forms, surrogates and values above U+10FFFF; later bytes are plain continuations.
struct Lead {
    unsigned char first, last; // lead bytes
    std::size_t length;
    unsigned char lo, hi; // second byte
};
constexpr Lead kLeads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

} // namespace

std::optional<Utf8Char> decode_utf8(std::string_view bytes, std::size_t at) noexcept {
    if (at >= bytes.size())
        return std::nullopt;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
    const unsigned char c = b(0);
    if (c < 0x80)
        return Utf8Char{c, 1};
    for (const Lead &lead : kLeads) {
        if (c < lead.first || c > lead.last)
            continue;
        const std::size_t n = lead.length;
        // The length is tested first, since b(1) on a lone lead byte at the end would read past
        // the text.
        if (bytes.size() - at < n || b(1) < lead.lo || b(1) > lead.hi)
            return std::nullopt;
        // Keeps the lead byte's payload bits: 5, 4 or 3 for lengths 2, 3 and 4. E2 82 AC starts
        // from 2, then grows to 0x82 and 0x20AC.
        char32_t cp = c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            if ((b(k) & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (b(k) & 0x3F);
        }
        return Utf8Char{cp, n};
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Most text is ASCII: step over it eight bytes at a time.
        if (n - i >= 8) {
            std::uint64_t word;
            // Copied, not cast, because the text may start at any alignment; the mask tests all
            // eight top bits, so byte order does not matter.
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
            // Only one byte is skipped, so a good character right after a bad byte survives. A
            // cut-off E2 82 gives two replacement characters.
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
