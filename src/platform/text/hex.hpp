#pragma once
// The value of one hexadecimal digit, for percent and \u escapes.

namespace zorvi::platform::text {

constexpr int hex_digit_value(int c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace zorvi::platform::text
