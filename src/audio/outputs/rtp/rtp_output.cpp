#include "audio/outputs/rtp/rtp_output.hpp"

#include "platform/log.hpp"
#include "platform/net/tcp_stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
    if (rc != 0)
        return fail(rc == EAI_SYSTEM ? os_error_text(errno) : std::string(gai_strerror(rc)));
    int last = EDESTADDRREQ;
    bool connected = false;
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

} // namespace

RtpOutput::RtpOutput(RtpSettings settings)
    : s_(std::move(settings)), id_(fmt::format("rtp://{}:{}", s_.host, s_.port)) {}

RtpOutput::~RtpOutput() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result<void> RtpOutput::start() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(fmt::format("UDP bind: {}", os_error_text(errno)));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(fmt::format("UDP bind: {}", os_error_text(err)));
    }
    if (auto connected = connect_to(fd, s_.host, s_.port); !connected) {
        ::close(fd);
        return fail(
            fmt::format("UDP connect to {}:{}: {}", s_.host, s_.port, connected.error().text()));
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    sequence_ = 0;
    timestamp_ = 0;
    log::info(kRtpOutputLog, "[rtp] streaming to {}", id_);
    return {};
}

uint32_t RtpOutput::increment(size_t piece) const {
    if (s_.payload_type == kRtpMpegAudio)
        return 2160;
    if (s_.payload_type == kRtpOpus)
        return 960;
    if (s_.bitrate_kbps == 0)
        return 0;
    const uint64_t ticks = uint64_t(piece) * s_.clock_rate * 8 / (uint64_t(s_.bitrate_kbps) * 1000);
    return static_cast<uint32_t>(ticks);
}

Result<void> RtpOutput::write_encoded(std::span<const uint8_t> bytes) {
    if (fd_ < 0 || bytes.empty())
        return {};
    // The header names the payload type by its low 7 bits; everything else goes by the full
    // byte, so 142 is sent as 14 without the MPEG audio header.
    const size_t header = s_.payload_type == kRtpMpegAudio ? 16 : 12;
    std::fill(packet_.begin(), packet_.begin() + 16, uint8_t{0});
    packet_[0] = 0x80;
    packet_[1] = s_.payload_type & 0x7F;
    put_be32(&packet_[8], s_.ssrc);
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t piece = std::min(kRtpMaxPayload, bytes.size() - at);
        put_be16(&packet_[2], sequence_);
        put_be32(&packet_[4], timestamp_);
        std::memcpy(&packet_[header], bytes.data() + at, piece);
        ssize_t sent;
        do {
            sent = ::send(fd_, packet_.data(), header + piece, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0)
            return fail(fmt::format("UDP send: {}", os_error_text(errno)));
        at += piece;
        ++sequence_;
        timestamp_ += increment(piece);
    }
    return {};
}

void RtpOutput::stop() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    log::info(kRtpOutputLog, "[rtp] stopped stream to {}", id_);
}

} // namespace zorvi::audio
