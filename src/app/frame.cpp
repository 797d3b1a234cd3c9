/*
 * Holds the checks and texts that command handling shares, worked out from the given text alone.
 */
#include "app/frame.hpp"

#include <fmt/format.h>

namespace zorvi::app {

Result<std::string> validate_file_path(std::string_view path) {
    if (path.empty() || path.front() != '/')
        return fail("File path must be absolute");
    if (path.find('\0') != std::string_view::npos)
        return fail("Path traversal not allowed");
    size_t start = 0;
    // The bound includes size() so that the part after the last slash is tested too. "/a/../b" is
    // refused at its second component, while "/a..b" passes because only a whole ".." counts.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return fail("Path traversal not allowed");
        start = end + 1;
    }
    return std::string(path);
}

std::size_t mic_slot_index(std::string_view slot_id) noexcept {
    // "mic2" gives '2' - '1' = 1; "mic1", "mic9" and "mic10" all fall back to 0.
    if (slot_id.size() == 4 && slot_id.starts_with("mic") && slot_id[3] >= '2' && slot_id[3] <= '8')
        return static_cast<std::size_t>(slot_id[3] - '1');
    return 0;
}

std::string state_not_managed_text(std::string_view command) {
    return fmt::format("state not managed for field `engine` on command `{}`; register the "
                       "engine as managed state before the shell runs",
                       command);
}

} // namespace zorvi::app
