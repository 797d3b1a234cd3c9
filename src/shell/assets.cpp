/*
 * Finds embedded files by a linear scan for an exact, case-sensitive path, and knows the test-hook
 * script by its prefix and suffix.
 */
#include "shell/assets.hpp"

namespace zorvi::shell {

const EmbeddedFile *find_embedded_file(std::string_view request_path) {
    if (request_path == "/")
        request_path = "/index.html";
    for (const EmbeddedFile &f : embedded_files())
        if (f.path == request_path)
            return &f;
    return nullptr;
}

bool is_test_hook_file(std::string_view path) {
    return path.starts_with("/assets/test-hooks-") && path.ends_with(".js");
}

} // namespace zorvi::shell
