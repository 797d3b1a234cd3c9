#pragma once
// Unicode-aware text steps for rule matching and scripts: full lower-casing (the root locale)
// and trimming of every White_Space character, not only ASCII.
#include <string>
#include <string_view>

namespace zorvi::records::text {

// Full lower-casing (one character may become several, as U+0130 does). Bytes that are not
// UTF-8 come back as U+FFFD.
std::string lower_full(std::string_view s);
// Without the White_Space characters at both ends.
std::string_view trim_white_space(std::string_view s);
inline bool is_blank(std::string_view s) {
    return trim_white_space(s).empty();
}

} // namespace zorvi::records::text
