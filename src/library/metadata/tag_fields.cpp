/*
 * Turns the raw tag items of an audio file into cleaned fields. Title, artist, album, genre and
 * year pass through unchanged. The musical key and tempo are first stripped of white space at both
 * ends, code point by code point, and the tempo must then parse completely as a number. An
 * unusable tempo or a blank key leaves its field absent instead of raising an error.
 */
#include "library/metadata/tag_fields.hpp"

#include "platform/tags/tag_reader.hpp"

#include <charconv>
#include <cmath>

namespace zorvi::library {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at `i`; returns its length (1 for a stray byte).
size_t decode_at(std::string_view s, size_t i, char32_t &cp) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 1;
    // A stray or cut-off byte becomes U+FFFD, which is not white space, so trimming stops there
    // and keeps it.
    if (i + len > s.size() || len == 1) {
        cp = c < 0x80 ? c : 0xFFFD;
        return 1;
    }
    // The mask keeps the lead byte's payload: E3 80 80 has length 3 and mask 0x0F, and decodes to
    // 0x3000.
    cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return len;
}

// Start of the code point that ends just before `end`.
size_t start_before(std::string_view s, size_t end) {
    // `end` must be above 0, or this wraps around.
    size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    return i;
}

} // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    size_t b = 0;
    while (b < text.size()) {
        char32_t cp = 0;
        size_t len = decode_at(text, b, cp);
        if (!is_white_space(cp))
            break;
        b += len;
    }
    size_t e = text.size();
    while (e > b) {
        size_t s = start_before(text, e);
        char32_t cp = 0;
        size_t len = decode_at(text, s, cp);
        // The code point must end exactly at `e`; after "a", a stray 0x85 byte fails this and is
        // kept, not taken for U+0085.
        if (s + len != e || !is_white_space(cp))
            break;
        e = s;
    }
    return text.substr(b, e - b);
}

std::optional<float> parse_decimal_f32(std::string_view text) {
    // std::from_chars refuses a leading plus, so one is dropped here; "++1" still fails below.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    // Only plain decimal forms: no hexadecimal, no inf or nan words.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'))
            return std::nullopt;
    float v = 0.0f;
    auto [ptr, ec] =
        std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    // Leftover text fails too: "128.5e" parses up to the "e" and is refused.
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

TagFields read_tag_fields(const std::string &path) {
    TagFields out;
    auto items = platform::tags::read_tag_items(path);
    if (!items)
        return out;
    out.title = std::move(items->title);
    out.artist = std::move(items->artist);
    out.album = std::move(items->album);
    out.genre = std::move(items->genre);
    out.year = items->year;
    if (items->initial_key) {
        auto key = trim_unicode_whitespace(*items->initial_key);
        // The view points into `items`, so the field needs its own copy.
        if (!key.empty())
            out.musical_key = std::string(key);
    }
    if (items->decimal_bpm)
        out.bpm = parse_decimal_f32(trim_unicode_whitespace(*items->decimal_bpm));
    return out;
}

} // namespace zorvi::library
