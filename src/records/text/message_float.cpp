#include "records/text/message_float.hpp"

#include <charconv>
#include <cmath>

namespace zorvi::records::text {

std::string message_float(float value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // Fixed notation without a precision is the shortest text that reads back the same value;
    // the longest (the smallest negative subnormal) is 48 characters.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

} // namespace zorvi::records::text
