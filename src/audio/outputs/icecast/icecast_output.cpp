/*
 * Connects to an Icecast server as a source and streams encoded audio over the socket that the
 * handshake leaves open. start sends a request head, checks the reply and hands the connection to
 * stream_, which write_encoded and stop then use. Title updates never touch stream_: each opens a
 * short connection and sends one admin request with the same credentials. Both paths validate the
 * mount first, so a bad one fails before anything is sent.
 */
#include "audio/outputs/icecast/icecast_output.hpp"

#include "platform/log.hpp"
#include "platform/net/base64.hpp"
#include "records/text/stream_text.hpp"

#include <fmt/format.h>

#include <thread>

namespace zorvi::audio {

using platform::net::base64_encode;
using platform::net::tcp_connect_timeout;
using platform::net::TcpStream;
namespace text = records::text;
namespace {

constexpr std::string_view kIcecastOutputLog = "app_lib::audio::outputs::icecast::output";
constexpr std::chrono::milliseconds kConnectTimeout{3000};
constexpr std::chrono::milliseconds kFallbackWait{150};

// Only the start of the reply counts, so a "200" further along doesn't pass for success.
bool accepted(std::string_view status) {
    return status.starts_with("HTTP/1.0 200") || status.starts_with("HTTP/1.1 200");
}

} // namespace

// identifier_ is built from s_, which must stay declared before it because the parameter has been
// moved from. An empty `sleep` is replaced by a real wait, so start can call sleep_ without a
// check.
IcecastOutput::IcecastOutput(IcecastSettings settings, Sleep sleep)
    : s_(std::move(settings)),
      identifier_(fmt::format("icecast://{}:{}{}", s_.host, s_.port, s_.mount)),
      sleep_(sleep ? std::move(sleep) : Sleep([](auto d) { std::this_thread::sleep_for(d); })) {}

IcecastOutput::~IcecastOutput() = default;

// HTTP Basic form: user and password joined by a colon, then base64.
std::string IcecastOutput::credentials() const {
    return base64_encode(fmt::format("{}:{}", s_.username.value_or("source"), s_.password));
}

// Builds the head shared by PUT and SOURCE; only the method differs. The text settings go through
// sanitize_header_value because a line break in one would end its header early. Channels and
// sample rate are fixed at 2 and 48000, and the bitrate is the configured number, not a measured
// one. The blank line ends the head, and the audio follows it on the same connection.
std::string IcecastOutput::source_request(std::string_view method, std::string_view host,
                                          std::string_view mount) const {
    std::string content_type = text::sanitize_header_value(s_.content_type, 128);
    std::string name = text::sanitize_header_value(s_.stream_name, 256);
    std::string description = text::sanitize_header_value(s_.stream_description, 1024);
    std::string genre = text::sanitize_header_value(s_.stream_genre, 256);
    return fmt::format(
        "{} {} HTTP/1.0\r\n"
        "Host: {}:{}\r\n"
        "Authorization: Basic {}\r\n"
        "User-Agent: zorvi-desktop/0.21.1\r\n"
        "Content-Type: {}\r\n"
        "ice-public: {}\r\n"
        "ice-name: {}\r\n"
        "ice-description: {}\r\n"
        "ice-genre: {}\r\n"
        "ice-bitrate: {}\r\n"
        "ice-channels: {}\r\n"
        "ice-samplerate: {}\r\n"
        "ice-audio-info: ice-samplerate={};ice-bitrate={};bitrate={};ice-channels={}\r\n"
        "\r\n",
        method, mount, host, s_.port, credentials(), content_type, s_.is_public ? "1" : "0", name,
        description, genre, s_.bitrate_kbps, 2, 48000, 48000, s_.bitrate_kbps, s_.bitrate_kbps, 2);
}

Result<void> IcecastOutput::start() {
    std::string host = text::sanitize_header_value(s_.host, 256);
    auto mount = validate_mount_path(s_.mount);
    if (!mount)
        return std::unexpected(mount.error());

    // Each call opens a new connection and returns it with the reply, whatever the status; an
    // error here means that connecting, sending or reading failed.
    auto handshake = [&](std::string_view method) -> Result<std::pair<TcpStream, std::string>> {
        auto stream = tcp_connect_timeout(host, s_.port, kConnectTimeout);
        if (!stream)
            return std::unexpected(stream.error());
        if (auto sent = stream->write_all(source_request(method, host, *mount)); !sent)
            return std::unexpected(sent.error()); // the stream closes when dropped
        auto status = read_http_response_head(*stream);
        if (!status)
            return std::unexpected(status.error());
        return std::pair{std::move(*stream), std::move(*status)};
    };

    auto reply = handshake("PUT");
    if (!reply)
        return std::unexpected(reply.error());
    // An empty reply, 405 or 400 suggests a server that doesn't know PUT, so SOURCE gets a try.
    // Another refusal, such as 401, skips the fallback and fails at the accepted check below. A
    // transport error has already returned above.
    if (reply->second.empty() || reply->second.find("405") != std::string::npos ||
        reply->second.find("400") != std::string::npos) {
        log::info(kIcecastOutputLog,
                  "[icecast] PUT method rejected ({}); attempting legacy SOURCE handshake",
                  reply->second);
        // The refused connection is closed before the wait, so the two attempts never overlap.
        reply->first.close();
        sleep_(kFallbackWait);
        reply = handshake("SOURCE");
        if (!reply)
            return std::unexpected(reply.error());
        if (reply->second.empty())
            return fail("Server closed connection without response (handshake rejected)");
    }
    if (!accepted(reply->second))
        return fail(fmt::format("Icecast rejected source: {}", reply->second));

    log::info(kIcecastOutputLog, "[icecast] connected to {}{}", fmt::format("{}:{}", host, s_.port),
              *mount);
    // Attached only once accepted: a start that fails leaves stream_ as it was.
    stream_.attach(std::move(reply->first));
    return {};
}

Result<void> IcecastOutput::write_encoded(std::span<const uint8_t> bytes) {
    return stream_.write_encoded(bytes);
}

void IcecastOutput::stop() {
    stream_.close();
    log::info(kIcecastOutputLog, "[icecast] disconnected from {}", identifier_);
}

std::string IcecastOutput::song_text(std::string_view title, std::string_view artist) {
    // The namespace is needed: an unqualified call would find this member and recurse without end.
    return audio::song_text(title, artist);
}

Result<void> IcecastOutput::update_metadata(std::string_view title, std::string_view artist) {
    return icecast_update_metadata(song_text(title, artist));
}

// Success means that the request was written; the server's answer isn't read, so a refused title
// goes unreported here.
Result<void> IcecastOutput::icecast_update_metadata(std::string_view song) {
    std::string auth = credentials();
    std::string song_query = text::encode_metadata_query_value(song);
    auto mount = validate_mount_path(s_.mount);
    if (!mount)
        return std::unexpected(mount.error());
    std::string_view bare = *mount;
    // The path below adds one slash itself: "/stream.mp3" is cut to "stream.mp3" and sent as
    // "mount=/stream.mp3".
    while (bare.starts_with('/'))
        bare.remove_prefix(1);
    std::string mount_query = text::encode_metadata_query_value(bare);
    std::string host = text::sanitize_header_value(s_.host, 256);
    std::string path =
        fmt::format("/admin/metadata?mount=/{}&mode=updinfo&song={}", mount_query, song_query);
    auto stream = tcp_connect_timeout(host, s_.port, kConnectTimeout);
    if (!stream)
        return std::unexpected(stream.error());
    return stream->write_all(
        fmt::format("GET {} HTTP/1.0\r\nHost: {}:{}\r\nAuthorization: Basic {}\r\n\r\n", path, host,
                    s_.port, auth));
}

} // namespace zorvi::audio
