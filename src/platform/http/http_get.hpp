#pragma once
// One HTTPS GET over libcurl into memory or into a file: https only (redirects too), TLS
// checked against the system store or one CA file, a connect limit, an optional limit for the
// whole transfer and a cap on the body.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::platform::http {

struct GetOptions {
    std::chrono::milliseconds connect_limit{10000};
    std::chrono::milliseconds limit{0}; // 0: no limit for the whole transfer
    std::uint64_t max_bytes = 0;        // a body above this fails with TooLarge
    std::string ca_file;                // empty: the system's trusted certificates
    // Once the answer's headers are in, with its announced length when it has one.
    std::function<void(std::optional<std::uint64_t>)> on_start;
    // Each piece of the body as it arrives (after it was stored).
    std::function<void(std::string_view)> on_chunk;
};

struct GetError {
    enum class Kind { TooLarge, Failed };
    Kind kind = Kind::Failed;
    std::string text; // "HTTP 404", or libcurl's text of the failure
};

std::expected<std::string, GetError> get_text(std::string_view url, const GetOptions &options);
// Writes the body to the open descriptor `fd` (not closed here).
std::expected<std::uint64_t, GetError> get_to_fd(std::string_view url, int fd,
                                                 const GetOptions &options);

} // namespace zorvi::platform::http
