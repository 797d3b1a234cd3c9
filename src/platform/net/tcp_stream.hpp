#pragma once
// Blocking TCP client sockets for the stream outputs, with the error form they all report.
#include "platform/error.hpp"
#include "platform/net/peer_progress.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

struct addrinfo;

namespace zorvi::platform::net {

// "<strerror text> (os error <errno>)", the form every system failure is reported in.
std::string os_error_text(int err);

// A connected TCP socket, closed when dropped. Writes never raise SIGPIPE.
class TcpStream {
public:
    TcpStream() = default;
    explicit TcpStream(int fd) : fd_(fd) {}
    TcpStream(TcpStream &&other) noexcept
        : fd_(std::exchange(other.fd_, -1)), sent_(std::exchange(other.sent_, 0)) {}
    TcpStream &operator=(TcpStream &&other) noexcept;
    TcpStream(const TcpStream &) = delete;
    TcpStream &operator=(const TcpStream &) = delete;
    ~TcpStream() { close(); }

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

    // No value means no timeout.
    Result<void> set_read_timeout(std::optional<std::chrono::milliseconds> timeout);
    Result<void> set_write_timeout(std::optional<std::chrono::milliseconds> timeout);
    Result<void> set_nodelay(bool on);
    Result<void> write_all(std::span<const uint8_t> bytes);
    Result<void> write_all(std::string_view text);
    // A second handle of the same connection.
    Result<TcpStream> try_clone() const;
    // What of this handle's writes the peer has acknowledged, from the socket's send queue;
    // none when the socket cannot tell.
    std::optional<SendProgress> send_progress() const;

private:
    int fd_ = -1;
    uint64_t sent_ = 0; // bytes handed to the socket by write_all
};

// getaddrinfo's shape (the result is released with freeaddrinfo); tests stand in a slow one.
using Resolver = std::function<int(const char *host, const char *service, const ::addrinfo *hints,
                                   ::addrinfo **found)>;

// Resolves and connects within `timeout`: the name lookup may take at most `timeout`, and each
// address then gets what is left of it. The stream then has 5 s read and write timeouts and
// no-delay on.
Result<TcpStream> tcp_connect_timeout(std::string_view host, uint16_t port,
                                      std::chrono::milliseconds timeout);
Result<TcpStream> tcp_connect_timeout(std::string_view host, uint16_t port,
                                      std::chrono::milliseconds timeout, const Resolver &resolver);

} // namespace zorvi::platform::net
