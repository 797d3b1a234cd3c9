/*
 * Rewrites text into restricted alphabets. Percent-encoding works byte by byte, while the
 * underscore replacement decodes whole UTF-8 characters with ICU. Both append to the caller's
 * string without clearing it; encode_metadata_query_value starts from an empty one.
 */
#include "records/text/escape.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zorvi::records::text {

void percent_encode_unreserved(std::string_view input, std::string &out) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // High four bits first, then the low four: é is the bytes C3 A9 and becomes %C3%A9.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
}

std::string encode_metadata_query_value(std::string_view input) {
    std::string out;
    // Room for the worst case, where every byte grows to three.
    out.reserve(input.size() * 3);
    percent_encode_unreserved(input, out);
    return out;
}

void replace_non_alnum_with_underscore(std::string_view input, std::string &out) {
    const auto *s = reinterpret_cast<const uint8_t *>(input.data());
    auto length = static_cast<int32_t>(input.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        // Moves i past the character and sets c negative for malformed bytes, which then end up as
        // an underscore.
        U8_NEXT(s, i, length, c);
        bool keep = false;
        if (c == '-') {
            keep = true;
        } else if (c >= 0) {
            int8_t type = u_charType(c);
            keep = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                   type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        }
        if (keep)
            out.append(
                input.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        else
            out.push_back('_');
    }
}

} // namespace zorvi::records::text
