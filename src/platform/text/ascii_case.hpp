#pragma once
// ASCII-only lower-casing, for extensions, device names and other machine words (never for
// text an operator reads: that needs the full Unicode rules).
#include <string>
#include <string_view>

namespace zorvi::platform::text {

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace zorvi::platform::text
