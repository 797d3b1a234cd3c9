#pragma once
// Loopback ports and a plain HTTP GET for tests.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zorvi::test {

// A TCP port on 127.0.0.1 that was free a moment ago (another process may still take it, so
// starters retry on a clash).
int free_port();
// A port p such that p and p + 1 were both free.
int free_port_pair();

// A listening TCP socket on 127.0.0.1 with a port the kernel chose; fd is -1 on failure.
struct LoopbackListener {
    int fd = -1;
    std::uint16_t port = 0;
};
LoopbackListener listen_loopback(int backlog);

struct HttpResponse {
    long status = 0;
    std::string body;
};

// GET `url` (no proxy); nullopt when nothing answered. `userpwd` is "user:password" or empty.
std::optional<HttpResponse> http_get(const std::string &url,
                                     // hang bound: one request to a loopback peer that answers in
                                     // milliseconds; a caller that polls passes its own.
                                     std::chrono::milliseconds timeout = std::chrono::seconds(60),
                                     const std::string &userpwd = "");

} // namespace zorvi::test
