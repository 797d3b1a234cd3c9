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

} // namespace zorvi::shell
