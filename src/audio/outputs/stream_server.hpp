#pragma once
// HTTP-style routines shared by the streaming-server source clients; the sockets themselves
// are platform/net's.
#include "platform/error.hpp"
#include "platform/net/tcp_stream.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::audio {

// Reads one byte at a time up to the end of the reply head (interim 1xx replies skipped,
// at most 16384 bytes), so nothing after the head is taken. Returns the status line, possibly
// empty; the read timeout is cleared afterwards.
Result<std::string> read_http_response_head(platform::net::TcpStream &stream);

// One reply line: bytes up to LF (CR dropped), the end of the stream, a receive that times out
// or 1025 bytes held, whichever comes first; decoded lossily and trimmed. The receive timeout
// is cleared afterwards.
Result<std::string> read_line_timeout(platform::net::TcpStream &stream,
                                      std::chrono::milliseconds timeout);

// The song text of a title update ("artist - title", or whichever is not empty).
std::string song_text(std::string_view title, std::string_view artist);

// A source client's connection while it streams: a second handle that sees the server close
// it, and an 8192-byte buffer in front of the socket.
class SourceStream {
public:
    bool connected() const { return writer_.has_value(); }
    // Takes a freshly negotiated connection in place of the previous one.
    void attach(platform::net::TcpStream stream);
    // Without a connection nothing happens. Each call first probes (without blocking) whether
    // the server closed the connection or the socket has an error.
    Result<void> write_encoded(std::span<const uint8_t> bytes);
    // Sends what is buffered (errors ignored) and closes both handles.
    void close();
    // True while the server has acknowledged none of the stream for a while although some
    // waits for it, or has left a second connection unanswered for as long: it stopped reading.
    bool peer_not_reading();

private:
    std::optional<platform::net::TcpStream> writer_;
    platform::net::PeerStallWatch watch_;
    platform::net::ServerAnswerWatch answers_;
    std::vector<uint8_t> buffer_;
    std::optional<platform::net::TcpStream> probe_;
};

// The mount with a leading "/" or one of the three "Invalid mount path: ..." errors.
Result<std::string> validate_mount_path(std::string_view mount);

} // namespace zorvi::audio
