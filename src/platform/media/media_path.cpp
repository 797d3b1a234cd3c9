/*
 * Works on the path as text and never touches the file system: both the Windows Media test and the
 * probe hint start from the extension that path_extension cuts out.
 */
#include "platform/media/media_path.hpp"

#include "platform/text/ascii_case.hpp"
#include "platform/text/utf8.hpp"

#include <string_view>

namespace zorvi::platform::media {

std::optional<std::string> path_extension(const std::string &path) {
    std::string_view p(path);
    // Trailing slashes go first, so "music/a.mp3/" still gives "mp3".
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    auto slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    // The last dot decides: "a.tar.gz" gives "gz".
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return std::string(name.substr(dot + 1));
}

bool is_windows_media_path(const std::string &path) {
    auto ext = path_extension(path);
    if (!ext || ext->size() != 3)
        return false;
    auto lower = text::ascii_lower(*ext);
    return lower == "wma" || lower == "asf";
}

std::optional<std::string> probe_hint_for_path(const std::string &path) {
    auto ext = path_extension(path);
    if (!ext || !text::is_valid_utf8(*ext))
        return std::nullopt;
    // Only the comparison ignores case: "OPUS" becomes "ogg", but "MP3" is returned as written.
    if (text::ascii_lower(*ext) == "opus")
        return std::string("ogg");
    return ext;
}

} // namespace zorvi::platform::media
