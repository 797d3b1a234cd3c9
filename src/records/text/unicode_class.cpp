/*
 * Classifies single code points through ICU's property tables, without any state of its own.
 */
#include "records/text/unicode_class.hpp"

#include <unicode/uchar.h>

namespace zorvi::records::text {

bool is_alphabetic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric_char(char32_t c) {
    // Wider than 0-9: ½ (No) and Ⅷ (Nl) count as well.
    const auto t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_unprintable(char32_t c) {
    // The plain space is itself a space separator, so it must leave before the switch reports it
    // as unprintable.
    if (c == U' ')
        return false;
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
        return true;
    default:
        return false;
    }
}

} // namespace zorvi::records::text
