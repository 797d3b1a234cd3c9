#pragma once
// The page files built into the program. Only these are ever served: no file is read by path.
#include <span>
#include <string_view>

namespace zorvi::shell {

struct EmbeddedFile {
    std::string_view path; // "/index.html"
    std::string_view mime;
    std::string_view data;
    std::string_view etag; // strong validator from the content hash, with its quotes
};

// Defined in the file generated from the built page (or the placeholder page).
std::span<const EmbeddedFile> embedded_files();

// The file served for a request path ("/" is the index page); nullptr when none matches.
const EmbeddedFile *find_embedded_file(std::string_view request_path);

// The page's test-hook script ("/assets/test-hooks-<hash>.js"): served only with --test-hooks.
bool is_test_hook_file(std::string_view path);

} // namespace zorvi::shell
