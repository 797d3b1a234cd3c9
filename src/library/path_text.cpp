/*
 * Renders paths as text for messages, quoting them here and leaving UTF-8 repair to the platform
 * helper.
 */
#include "library/path_text.hpp"

#include "platform/text/utf8.hpp"

namespace zorvi::library {

std::string quoted_path(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 2);
    out.push_back('"');
    for (char c : path) {
        // Escaping keeps an inner quote from looking like the closing one.
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string lossy_utf8(std::string_view bytes) {
    return platform::text::lossy_utf8(bytes);
}

} // namespace zorvi::library
