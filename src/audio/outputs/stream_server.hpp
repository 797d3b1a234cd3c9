#pragma once
// HTTP-style routines shared by the streaming-server source clients; the sockets themselves
// are platform/net's.
#include "platform/error.hpp"
#include "platform/net/tcp_stream.hpp"

#include <string>
#include <string_view>

namespace zorvi::audio {

// Reads one byte at a time up to the end of the reply head (interim 1xx replies skipped,
// at most 16384 bytes), so nothing after the head is taken. Returns the status line, possibly
// empty; the read timeout is cleared afterwards.
Result<std::string> read_http_response_head(platform::net::TcpStream &stream);

// The mount with a leading "/" or one of the three "Invalid mount path: ..." errors.
Result<std::string> validate_mount_path(std::string_view mount);

} // namespace zorvi::audio
