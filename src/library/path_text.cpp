#include "library/path_text.hpp"

#include "db/sqlite.hpp"

namespace zorvi::library {

std::string quoted_path(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 2);
    out.push_back('"');
    for (char c : path) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string lossy_utf8(std::string_view bytes) {
    if (db::is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        // The longest valid sequence starting here (1 to 4 bytes), else one replacement.
        size_t len = 0;
        for (size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n) {
            if (db::is_valid_utf8(bytes.substr(i, n))) {
                len = n;
                break;
            }
        }
        if (len == 0) {
            out.append("\xEF\xBF\xBD");
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

} // namespace zorvi::library
