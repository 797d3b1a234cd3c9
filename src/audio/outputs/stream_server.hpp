#pragma once
// Connection and text routines shared by the streaming-server source clients.
#include "platform/error.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zorvi::audio {

// "<strerror text> (os error <errno>)", the form every system failure is reported in.
std::string os_error_text(int err);

// A connected TCP socket, closed when dropped. Writes never raise SIGPIPE.
class TcpStream {
public:
    TcpStream() = default;
    explicit TcpStream(int fd) : fd_(fd) {}
    TcpStream(TcpStream &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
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

private:
    int fd_ = -1;
};

// Resolves and connects, each address bounded by `timeout`; the stream then has 5 s read and
// write timeouts and no-delay on.
Result<TcpStream> tcp_connect_timeout(std::string_view host, uint16_t port,
                                      std::chrono::milliseconds timeout);

// Reads one byte at a time up to the end of the reply head (interim 1xx replies skipped,
// at most 16384 bytes), so nothing after the head is taken. Returns the status line, possibly
// empty; the read timeout is cleared afterwards.
Result<std::string> read_http_response_head(TcpStream &stream);

// The mount with a leading "/" or one of the three "Invalid mount path: ..." errors.
Result<std::string> validate_mount_path(std::string_view mount);

// RFC 4648 Base64 with "=" padding.
std::string base64_encode(std::span<const uint8_t> bytes);
std::string base64_encode(std::string_view text);

} // namespace zorvi::audio
