/*
 * Streams to a Shoutcast server over a TCP connection opened by start. The handshake runs in a
 * fixed order: password line, server reply, any capability lines, then the icy headers. Only after
 * that does stream_conn_ receive the socket, and write_encoded sends audio through it. Title
 * updates take another path: each opens a short connection of its own and sends an HTTP request to
 * the admin page.
 */
#include "audio/outputs/shoutcast/shoutcast_output.hpp"
#include "platform/text/trim.hpp"

#include "platform/log.hpp"
#include "records/text/stream_text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/socket.h>

namespace zorvi::audio {

using platform::net::tcp_connect_timeout;
using platform::net::TcpStream;
namespace text = records::text;
namespace {

constexpr std::string_view kShoutcastOutputLog = "app_lib::audio::outputs::shoutcast::output";
constexpr std::chrono::milliseconds kShoutcastOutputConnectTimeout{3000};
constexpr std::chrono::milliseconds kReplyTimeout{5000};
constexpr std::chrono::milliseconds kDrainTimeout{200};

constexpr auto shoutcast_output_trim = platform::text::trim_ascii;

// Accepted goes straight on to the headers, Drain first reads the server's remaining lines, and
// Refused ends start with the text paired with it.
enum class Reply { Accepted, Drain, Refused };

// The reply line's outcome; first match wins, so the order of the checks is the protocol's.
std::pair<Reply, std::string> classify(std::string_view line) {
    if (line.empty())
        return {Reply::Refused,
                "Shoutcast server closed connection without response (check host and port)"};
    // Checked before the OK forms, so a line holding this text is refused whatever it starts with.
    if (line.find("Invalid Password") != std::string_view::npos)
        return {Reply::Refused, "Shoutcast authentication failed: Invalid Password"};
    if (line == "OK")
        return {Reply::Accepted, {}};
    if (line.size() <= 2)
        return {Reply::Refused, fmt::format("Shoutcast rejected authentication: {}", line)};
    // Has to come before the plain OK prefix, which would match OK2 too and leave the capability
    // lines unread.
    if (line.starts_with("OK2"))
        return {Reply::Drain, {}};
    if (line.starts_with("OK"))
        return {Reply::Accepted, {}};
    if (line.size() >= 5 && line.starts_with("HTTP/"))
        return {Reply::Refused,
                fmt::format("Server replied with HTTP response '{}'. If this is an Icecast "
                            "server, configure it as Icecast 2.",
                            line)};
    return {Reply::Refused, fmt::format("Shoutcast rejected authentication: {}", line)};
}

// True when the server has already closed the connection; data waiting, nothing yet or a
// failed peek all count as still open.
bool closed_by_peer(const TcpStream &stream) {
    // Non-blocking mode lets the peek return at once when the server is silent, which is the
    // normal case after the headers.
    const int flags = fcntl(stream.fd(), F_GETFL);
    if (flags >= 0)
        (void)fcntl(stream.fd(), F_SETFL, flags | O_NONBLOCK);
    char byte;
    ssize_t n;
    do {
        // Peeking leaves the byte in the socket, and a result of 0 means that the peer has shut
        // down its side.
        n = ::recv(stream.fd(), &byte, 1, MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    // The same socket carries the audio afterwards, so its former mode is put back.
    if (flags >= 0)
        (void)fcntl(stream.fd(), F_SETFL, flags);
    return n == 0;
}

} // namespace

// Takes the number from the first path segment: "/2/live" gives 2 and "+3" gives 3. Empty text,
// trailing letters as in "5x", a minus sign or a value beyond 32 bits give 1, while "0" stays 0.
uint32_t shoutcast_stream_number(std::string_view stream_id) {
    while (stream_id.starts_with('/'))
        stream_id.remove_prefix(1);
    stream_id = stream_id.substr(0, stream_id.find('/'));
    // from_chars accepts no plus sign, so one is removed by hand.
    if (stream_id.starts_with('+'))
        stream_id.remove_prefix(1);
    uint32_t value = 0;
    const char *end = stream_id.data() + stream_id.size();
    auto [ptr, ec] = std::from_chars(stream_id.data(), end, value);
    if (stream_id.empty() || ec != std::errc() || ptr != end)
        return 1;
    return value;
}

// User dj with password pw on stream 2 gives "dj:pw,2", and "dj:pw" on stream 1. Streams 0 and 1
// get no number, and a blank user or "source" counts as no user.
std::string shoutcast_password_line(const std::optional<std::string> &username,
                                    std::string_view password, uint32_t stream) {
    std::string_view user = username ? shoutcast_output_trim(*username) : std::string_view();
    const bool has_user = !user.empty() && user != "source";
    if (stream <= 1)
        return has_user ? fmt::format("{}:{}\r\n", user, password)
                        : fmt::format("{}\r\n", password);
    return has_user ? fmt::format("{}:{},{}\r\n", user, password, stream)
                    : fmt::format("{},{}\r\n", password, stream);
}

// The label shows the parsed number, not the configured id: "/2/live" ends in "/2".
ShoutcastOutput::ShoutcastOutput(ShoutcastConfig config)
    : config_(std::move(config)), stream_(shoutcast_stream_number(config_.stream_id)),
      label_(fmt::format("shoutcast://{}:{}/{}", config_.host, config_.port, stream_)) {}

ShoutcastOutput::~ShoutcastOutput() = default;

Result<void> ShoutcastOutput::start() {
    // The cleaned strings need names of their own, because the views below point into them until
    // the headers are sent.
    const std::string host = text::sanitize_header_value(config_.host, 256);
    const std::string name_clean = text::sanitize_header_value(config_.stream_name, 256);
    const std::string genre_clean = text::sanitize_header_value(config_.genre, 256);
    const std::string url_clean = text::sanitize_header_value(config_.url, 512);
    const std::string_view name = shoutcast_output_trim(name_clean);
    // Checked before connecting, so a missing name costs no network traffic.
    if (name.empty())
        return fail("Shoutcast requires a non-empty Stream Name (icy-name header)");
    const std::string_view genre = shoutcast_output_trim(genre_clean).empty()
                                       ? std::string_view("misc")
                                       : std::string_view(genre_clean);
    const std::string_view url = shoutcast_output_trim(url_clean).empty()
                                     ? std::string_view("http://localhost")
                                     : std::string_view(url_clean);
    // Trimmed for the login only; the metadata request uses the password as configured.
    const std::string_view password = shoutcast_output_trim(config_.password);
    const std::string address = fmt::format("{}:{}", host, config_.port);

    auto stream = tcp_connect_timeout(host, config_.port, kShoutcastOutputConnectTimeout);
    if (!stream)
        return std::unexpected(stream.error());
    // Every failure below drops (and so closes) the new socket; the previous writer stays.
    if (auto sent = stream->write_all(shoutcast_password_line(config_.username, password, stream_));
        !sent)
        return fail(fmt::format("send auth to {}: {}", address, sent.error().text()));

    auto line = read_line_timeout(*stream, kReplyTimeout);
    if (!line)
        return std::unexpected(line.error());
    auto [reply, refusal] = classify(*line);
    if (reply == Reply::Refused)
        return fail(std::move(refusal));
    if (reply == Reply::Drain) {
        // Servers that answer OK2 send capability lines up to an empty one.
        for (;;) {
            // The timeout applies to each read. A server that sends no empty line ends the loop by
            // a failed read, which is not treated as an error.
            auto more = read_line_timeout(*stream, kDrainTimeout);
            if (!more || more->empty())
                break;
        }
    }

    // The blank line at the end closes the header block; what follows on this connection is audio.
    if (auto sent = stream->write_all(fmt::format(
            "icy-name:{}\r\nicy-genre:{}\r\nicy-url:{}\r\nicy-pub:{}\r\nicy-br:{}\r\n\r\n", name,
            genre, url, config_.is_public ? "1" : "0", config_.bitrate_kbps));
        !sent)
        return fail(fmt::format("send ICY headers to {}: {}", address, sent.error().text()));
    // A server may refuse the headers just by hanging up. This notices only a close that has
    // already arrived.
    if (closed_by_peer(*stream))
        return fail("Shoutcast server rejected stream headers and closed connection");

    log::info(kShoutcastOutputLog, "[shoutcast] connected to {} (stream {})", address, stream_);
    // From here stream_conn_ owns the socket.
    stream_conn_.attach(std::move(*stream));
    return {};
}

Result<void> ShoutcastOutput::write_encoded(std::span<const uint8_t> bytes) {
    return stream_conn_.write_encoded(bytes);
}

void ShoutcastOutput::stop() {
    stream_conn_.close();
    log::info(kShoutcastOutputLog, "[shoutcast] disconnected from {}", label_);
}

Result<void> ShoutcastOutput::update_metadata(std::string_view title, std::string_view artist) {
    return shoutcast_update_metadata(song_text(title, artist));
}

// Uses only the configuration and the stream number, not the audio connection. Success means that
// the request was written; the server's answer is not read.
Result<void> ShoutcastOutput::shoutcast_update_metadata(std::string_view song) const {
    const std::string host = text::sanitize_header_value(config_.host, 256);
    // The request line carries the password: it is never logged.
    const std::string path = fmt::format("/admin.cgi?mode=updinfo&pass={}&song={}&sid={}",
                                         text::encode_metadata_query_value(config_.password),
                                         text::encode_metadata_query_value(song), stream_);
    auto stream = tcp_connect_timeout(host, config_.port, kShoutcastOutputConnectTimeout);
    if (!stream)
        return std::unexpected(stream.error());
    return stream->write_all(fmt::format(
        "GET {} HTTP/1.0\r\nHost: {}:{}\r\nUser-Agent: Mozilla/5.0 (zorvi Studio)\r\n\r\n", path,
        host, config_.port));
}

} // namespace zorvi::audio
