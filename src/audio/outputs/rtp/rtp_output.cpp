/*
 * Sends encoded audio as RTP datagrams over a connected UDP socket. start opens the socket and
 * resets the stream's state; write_encoded then picks one of three paths by payload type: MPEG
 * frames, Opus packets or plain cuts. Each path works out payloads and timestamps and passes them
 * to send, which adds the headers and counts the sequence number. Blocks written while no socket
 * is open are dropped and reported as success.
 */
#include "audio/outputs/rtp/rtp_output.hpp"

#include "platform/log.hpp"
#include "platform/net/tcp_stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace zorvi::audio {

using platform::net::os_error_text;
namespace {

constexpr std::string_view kRtpOutputLog = "app_lib::audio::outputs::rtp::output";

// Connects `fd` to the first address of host:port it accepts; the error is the system's text.
Result<void> connect_to(int fd, const std::string &host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    // EAI_SYSTEM means that the real cause is in errno; the other codes have their own texts.
    if (rc != 0)
        return fail(rc == EAI_SYSTEM ? os_error_text(errno) : std::string(gai_strerror(rc)));
    int last = EDESTADDRREQ;
    bool connected = false;
    // Connecting a UDP socket sends nothing, it only fixes the peer. The lookup may return IPv6
    // addresses, which the IPv4 socket made by start refuses, so the loop moves on to the next one
    // and keeps the latest error.
    for (addrinfo *ai = found; ai && !connected; ai = ai->ai_next) {
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0)
            connected = true;
        else
            last = errno;
    }
    freeaddrinfo(found);
    if (!connected)
        return fail(os_error_text(last));
    return {};
}

// Most significant byte first, as RTP wants it: 258 is written as 1, 2.
void put_be16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

bool opus_header_packet(std::span<const uint8_t> packet) {
    // Neither signature reads as an Opus packet ("Op" asks for 48 frames of 20 ms), so no
    // audio packet is ever taken for one.
    constexpr std::string_view kHead = "OpusHead", kTags = "OpusTags";
    const std::string_view text(reinterpret_cast<const char *>(packet.data()), packet.size());
    return text.starts_with(kHead) || text.starts_with(kTags);
}

// Duration of an Opus packet in 48 kHz samples from its table-of-contents byte (RFC 6716
// 3.1); 0 for a packet that cannot be decoded.
uint32_t opus_packet_samples(std::span<const uint8_t> packet) {
    if (packet.empty())
        return 0;
    // The top five bits choose mode and frame length, the low two how many frames follow. A first
    // byte of 0xFC gives config 31 and code 0: one frame of 120 << 3 = 960 samples, 20 ms.
    const unsigned config = packet[0] >> 3;
    uint32_t frame; // samples per frame
    if (config < 12)
        frame = std::array<uint32_t, 4>{480, 960, 1920, 2880}[config & 3]; // SILK
    else if (config < 16)
        frame = config & 1 ? 960 : 480; // hybrid
    else
        frame = 120u << (config & 3); // CELT
    uint32_t frames;
    switch (packet[0] & 3) {
    case 0:
        frames = 1;
        break;
    case 1:
    case 2:
        frames = 2;
        break;
    default:
        if (packet.size() < 2)
            return 0;
        // Code 3 keeps its frame count in the low six bits of the second byte. A count of 0 makes
        // the duration 0, and write_opus skips the packet.
        frames = packet[1] & 0x3F;
    }
    const uint32_t samples = frame * frames;
    return samples <= 5760 ? samples : 0; // at most 120 ms
}

} // namespace

RtpOutput::RtpOutput(RtpSettings settings)
    : s_(std::move(settings)), id_(fmt::format("rtp://{}:{}", s_.host, s_.port)) {}

// Covers an output destroyed without stop; after stop fd_ is -1 and nothing is closed twice.
RtpOutput::~RtpOutput() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Builds and connects the new socket in a local variable first. A failure therefore leaves an
// earlier socket, its sequence number and its clocks as they were.
Result<void> RtpOutput::start() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(fmt::format("UDP bind: {}", os_error_text(errno)));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
        // close may overwrite errno, so the cause is saved before it.
        const int err = errno;
        ::close(fd);
        return fail(fmt::format("UDP bind: {}", os_error_text(err)));
    }
    if (auto connected = connect_to(fd, s_.host, s_.port); !connected) {
        ::close(fd);
        return fail(
            fmt::format("UDP connect to {}:{}: {}", s_.host, s_.port, connected.error().text()));
    }
    // A second start without stop replaces the old socket here, once the new one is ready.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    // Sequence and timestamps begin again at 0 while the SSRC stays the same. Resetting the framer
    // and the Ogg reader keeps bytes from before the restart out of the new stream.
    sequence_ = 0;
    timestamp_ = 0;
    talkspurt_ = true;
    mpeg_.restart();
    ogg_.reset();
    log::info(kRtpOutputLog, "[rtp] streaming to {}", id_);
    return {};
}

// Estimates a piece's duration from the nominal bitrate, rounded down: 1460 bytes at 128 kbps on a
// 90000 Hz clock give 8212 ticks. A bitrate of 0 leaves the timestamp standing still instead of
// dividing by zero.
uint32_t RtpOutput::increment(size_t piece) const {
    if (s_.bitrate_kbps == 0)
        return 0;
    const uint64_t ticks = uint64_t(piece) * s_.clock_rate * 8 / (uint64_t(s_.bitrate_kbps) * 1000);
    return static_cast<uint32_t>(ticks);
}

// MPEG audio is timed by the framer, the other payload types by timestamp_.
uint32_t RtpOutput::timestamp() const {
    return s_.payload_type == kRtpMpegAudio ? mpeg_.timestamp() : timestamp_;
}

Result<void> RtpOutput::send(std::span<const uint8_t> payload, uint32_t timestamp, bool marker,
                             const uint16_t *fragment_offset) {
    // The header names the payload type by its low 7 bits; everything else goes by the full
    // byte, so 142 is sent as 14 without the MPEG audio header.
    std::array<uint8_t, 16> header{};
    // RTP version 2, with no padding, extension or contributing sources.
    header[0] = 0x80;
    header[1] = static_cast<uint8_t>((marker ? 0x80 : 0x00) | (s_.payload_type & 0x7F));
    put_be16(&header[2], sequence_);
    put_be32(&header[4], timestamp);
    put_be32(&header[8], s_.ssrc);
    size_t header_bytes = 12;
    if (fragment_offset) {
        put_be16(&header[14], *fragment_offset); // behind 16 bits that must be zero
        header_bytes = 16;
    }
    // The kernel gathers header and payload into one datagram, so the payload is not copied first.
    // iovec has no const pointer, hence the cast; sendmsg only reads the bytes.
    iovec parts[2] = {{header.data(), header_bytes},
                      {const_cast<uint8_t *>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t sent;
    do {
        sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return fail(fmt::format("UDP send: {}", os_error_text(errno)));
    // Counted only after a successful send, so a failed one leaves no gap in the numbers. The
    // counter wraps from 65535 to 0.
    ++sequence_;
    return {};
}

Result<void> RtpOutput::write_mpeg(std::span<const uint8_t> bytes) {
    // take has already advanced the clock for the whole block. If a send fails, the block's
    // remaining payloads are dropped, but later ones still carry the right time. The offset
    // pointer is given even for whole frames, because each payload needs the MPEG audio header.
    for (const auto &payload : mpeg_.take(bytes))
        if (auto sent = send(payload.bytes, payload.timestamp, false, &payload.fragment_offset);
            !sent)
            return sent;
    return {};
}

Result<void> RtpOutput::write_opus(std::span<const uint8_t> bytes) {
    opus_packets_.clear();
    ogg_.read(bytes, opus_packets_);
    for (const auto &packet : opus_packets_) {
        // The stream's identification and comment headers exist only in the Ogg mapping.
        if (opus_header_packet(packet))
            continue;
        const uint32_t samples = opus_packet_samples(packet);
        if (samples == 0)
            continue;
        if (auto sent = send(packet, timestamp_, talkspurt_, nullptr); !sent)
            return sent;
        // The marker goes on the first packet that is really sent after start. A failed send
        // returns before this point, leaving both flag and timestamp unchanged.
        talkspurt_ = false;
        timestamp_ += samples;
    }
    return {};
}

Result<void> RtpOutput::write_cut(std::span<const uint8_t> bytes) {
    for (size_t at = 0; at < bytes.size();) {
        // 3000 bytes go out as 1460, 1460 and 80, each stamped with the time at which it begins.
        const size_t piece = std::min(kRtpMaxPayload, bytes.size() - at);
        if (auto sent = send(bytes.subspan(at, piece), timestamp_, false, nullptr); !sent)
            return sent;
        at += piece;
        timestamp_ += increment(piece);
    }
    return {};
}

Result<void> RtpOutput::write_encoded(std::span<const uint8_t> bytes) {
    if (fd_ < 0 || bytes.empty())
        return {};
    if (s_.payload_type == kRtpMpegAudio)
        return write_mpeg(bytes);
    if (s_.payload_type == kRtpOpus)
        return write_opus(bytes);
    return write_cut(bytes);
}

void RtpOutput::stop() {
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a repeated stop harmless and turns later writes into no-ops until the next start.
    fd_ = -1;
    log::info(kRtpOutputLog, "[rtp] stopped stream to {}", id_);
}

} // namespace zorvi::audio
