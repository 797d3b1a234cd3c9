/*
 * Reads a streaming server's short text replies under a timeout and pushes encoded audio to it
 * once the stream runs. Both reply readers share one byte-wise loop and differ in the rule that
 * ends it. A SourceStream has no connection until attach gives it one; each write first looks for
 * a server that has closed, then sends, and nothing stays buffered between calls. After close it
 * is unattached again and can take another connection.
 */
#include "audio/outputs/stream_server.hpp"

#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <sys/socket.h>

namespace zorvi::audio {
namespace {

constexpr std::chrono::milliseconds kStreamServerReplyTimeout{3000};
constexpr size_t kMaxReplyHead = 16384;
constexpr size_t kMaxReplyLine = 1025;
constexpr size_t kWriteBuffer = 8192;

// Takes the text before the first LF, or the whole buffer when there is none. The cut leaves the
// CR of a CRLF ending in place for the trim to remove.
std::string first_line(std::string_view buffer) {
    return std::string(platform::text::trim_ascii(
        platform::text::lossy_utf8(buffer.substr(0, buffer.find('\n')))));
}

// Reads a reply byte by byte under `timeout` (each wait), giving each byte to `take` until it
// answers false, the peer ends the reply or a wait runs out. The timeout is cleared after.
template <class Take>
Result<void> read_reply_bytes(platform::net::TcpStream &stream, std::chrono::milliseconds timeout,
                              Take &&take) {
    if (auto set = stream.set_read_timeout(timeout); !set)
        return fail(fmt::format("set_read_timeout: {}", set.error().text()));
    Result<void> result;
    for (;;) {
        char byte;
        ssize_t n = ::recv(stream.fd(), &byte, 1, 0);
        if (n == 1) {
            if (!take(byte))
                break;
            continue;
        }
        if (n == 0)
            break;
        int err = errno;
        if (err == EINTR)
            continue;
        // A wait that ran out is reported as one of these codes and counts as the end of the
        // reply, not as a failure. The result stays successful and the caller works with the bytes
        // taken so far.
        if (err != EAGAIN && err != EWOULDBLOCK && err != ETIMEDOUT)
            result = fail(platform::net::os_error_text(err));
        break;
    }
    (void)stream.set_read_timeout(std::nullopt);
    return result;
}

} // namespace

Result<std::string> read_http_response_head(platform::net::TcpStream &stream) {
    std::string buffer;
    buffer.reserve(512);
    size_t total = 0;
    auto read = read_reply_bytes(stream, kStreamServerReplyTimeout, [&](char byte) {
        buffer.push_back(byte);
        // The total is not reset when an interim reply clears the buffer, so an endless run of 1xx
        // replies still comes to a stop.
        if (++total > kMaxReplyHead)
            return false;
        if (!buffer.ends_with("\r\n\r\n"))
            return true;
        std::string line = first_line(buffer);
        if (!line.starts_with("HTTP/1.0 1") && !line.starts_with("HTTP/1.1 1"))
            return false;
        buffer.clear(); // an interim reply: the real one follows
        return true;
    });
    if (!read)
        return std::unexpected(read.error());
    // A timeout or the size limit can also lead here, so the line may come from an incomplete
    // head.
    return first_line(buffer);
}

Result<std::string> read_line_timeout(platform::net::TcpStream &stream,
                                      std::chrono::milliseconds timeout) {
    std::string line;
    auto read = read_reply_bytes(stream, timeout, [&](char byte) {
        if (byte == '\n')
            return false;
        if (byte != '\r')
            line.push_back(byte);
        return line.size() < kMaxReplyLine;
    });
    if (!read)
        return std::unexpected(read.error());
    return std::string(platform::text::trim_ascii(platform::text::lossy_utf8(line)));
}

// When both are empty the first test returns the empty title, so a lone " - " never comes out.
std::string song_text(std::string_view title, std::string_view artist) {
    if (artist.empty())
        return std::string(title);
    if (title.empty())
        return std::string(artist);
    return fmt::format("{} - {}", artist, title);
}

void SourceStream::attach(platform::net::TcpStream stream) {
    // The clone has to be made before the move below empties the parameter. If cloning fails the
    // connection is still used, and write_encoded skips its check for a closed server.
    auto probe = stream.try_clone();
    probe_.reset();
    if (probe)
        probe_ = std::move(*probe);
    writer_ = std::move(stream);
    watch_.reset();
    answers_.watch(writer_->fd());
    buffer_.clear();
    buffer_.reserve(kWriteBuffer);
}

Result<void> SourceStream::write_encoded(std::span<const uint8_t> bytes) {
    if (probe_) {
        // Non-blocking per call, so the connection's own blocking mode is never touched.
        char byte;
        // A result of 0 is the peer's orderly shutdown, while EAGAIN is the normal case of nothing
        // to read. MSG_PEEK leaves any byte the server did send in the queue.
        ssize_t n = ::recv(probe_->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0)
            return fail("Server closed connection (EOF)");
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return fail(fmt::format("Socket error: {}", platform::net::os_error_text(errno)));
    }
    if (!writer_)
        return {};
    // An 8192-byte buffer in front of the socket, flushed at the end of every packet.
    if (buffer_.size() + bytes.size() > kWriteBuffer && !buffer_.empty()) {
        auto flushed = writer_->write_all(buffer_);
        // Cleared even when the write failed: part of the bytes may already be sent, and a later
        // call must not repeat them in the stream.
        buffer_.clear();
        if (!flushed)
            return flushed;
    }
    // A packet of 8192 bytes or more goes straight to the socket; a smaller one is copied into the
    // buffer and flushed just below.
    if (bytes.size() >= kWriteBuffer) {
        if (auto written = writer_->write_all(bytes); !written)
            return written;
    } else {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
    if (!buffer_.empty()) {
        auto flushed = writer_->write_all(buffer_);
        buffer_.clear();
        if (!flushed)
            return flushed;
    }
    return {};
}

void SourceStream::close() {
    if (writer_) {
        if (!buffer_.empty())
            (void)writer_->write_all(buffer_);
        buffer_.clear();
        writer_.reset();
    }
    probe_.reset();
    answers_.watch(-1);
}

bool SourceStream::peer_not_reading() {
    if (!writer_)
        return false;
    const auto now = platform::net::PeerStallWatch::Clock::now();
    // Evaluated before the return so that both watches run on every call; placed after the || it
    // would be skipped whenever the first one reports a stall.
    const bool unanswered = answers_.unanswered(now);
    return watch_.check(now, [&] { return writer_->send_progress(); }) || unanswered;
}

// Line breaks are looked for before trimming, which could otherwise remove one at the end
// unnoticed. "live" becomes "/live" and an empty mount becomes "/". Two dots in a row are refused
// anywhere, so "/a..b" fails too, and spaces inside or non-ASCII bytes fail the character test.
Result<std::string> validate_mount_path(std::string_view mount) {
    if (mount.find_first_of("\r\n") != std::string_view::npos)
        return fail("Invalid mount path: newline characters forbidden");
    std::string result(platform::text::trim_ascii(mount));
    if (!result.starts_with('/'))
        result.insert(result.begin(), '/');
    if (result.find("..") != std::string::npos)
        return fail("Invalid mount path: traversal sequence '..' forbidden");
    for (char c : result) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '/' || c == '.' || c == '_' || c == '-';
        if (!ok)
            return fail("Invalid mount path: only alphanumeric, '/', '.', '_', '-' allowed");
    }
    return result;
}

} // namespace zorvi::audio
