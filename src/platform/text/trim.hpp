#pragma once
// Trimming of ASCII white space, as settings, headers and log filters need it.
#include <string_view>

namespace zorvi::platform::text {

constexpr std::string_view trim_ascii(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

} // namespace zorvi::platform::text
