#pragma once
// In-process libsrt peers on loopback for the SRT output's tests: a listener the output calls,
// and callers that connect to the output's listener. Each reads messages with a receive
// timeout, so a missing packet fails the test instead of hanging it.
#include "audio/outputs/srt/srt_transport.hpp"

#include <srt/srt.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::audio::srt::test {

// A UDP port on 127.0.0.1 that was free a moment ago.
inline uint16_t free_udp_port() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

inline void set_common(SRTSOCKET s, const std::string &passphrase, int rcv_timeout_ms) {
    int live = SRTT_LIVE;
    srt_setsockflag(s, SRTO_TRANSTYPE, &live, sizeof live);
    int payload = static_cast<int>(kMaxPayload);
    srt_setsockflag(s, SRTO_PAYLOADSIZE, &payload, sizeof payload);
    srt_setsockflag(s, SRTO_RCVTIMEO, &rcv_timeout_ms, sizeof rcv_timeout_ms);
    if (!passphrase.empty())
        srt_setsockflag(s, SRTO_PASSPHRASE, passphrase.data(), static_cast<int>(passphrase.size()));
}

// One side of a connection the test reads from.
class PeerSocket {
public:
    PeerSocket() = default;
    explicit PeerSocket(SRTSOCKET s) : s_(s) {}
    PeerSocket(PeerSocket &&o) noexcept : s_(o.s_) { o.s_ = SRT_INVALID_SOCK; }
    PeerSocket &operator=(PeerSocket &&o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~PeerSocket() {
        if (s_ != SRT_INVALID_SOCK)
            srt_close(s_);
    }
    SRTSOCKET id() const { return s_; }
    bool valid() const { return s_ != SRT_INVALID_SOCK; }

    // The next message, or nothing on timeout or a broken connection. libsrt 1.5.1 sometimes
    // fails a read on a healthy connection ("nothing to read"): that one is read again.
    std::optional<std::vector<uint8_t>> recv() {
        // hang bound: a message on loopback comes within the 120 ms latency; this is also how long
        // a lost one (see above) costs, so it stays short.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<uint8_t> buf(1500);
        for (;;) {
            int n =
                srt_recvmsg(s_, reinterpret_cast<char *>(buf.data()), static_cast<int>(buf.size()));
            if (n >= 0) {
                buf.resize(static_cast<size_t>(n));
                return buf;
            }
            if (srt_getlasterror(nullptr) == SRT_EASYNCRCV ||
                srt_getsockstate(s_) != SRTS_CONNECTED || std::chrono::steady_clock::now() > until)
                return std::nullopt;
        }
    }

private:
    SRTSOCKET s_ = SRT_INVALID_SOCK;
};

// A listener on 127.0.0.1 that the output calls; accept() waits for the output's connection.
class PeerListener {
public:
    explicit PeerListener(const std::string &passphrase = "") {
        (void)ensure_started();
        s_ = srt_create_socket();
        set_common(s_, passphrase, 5000);
        port_ = free_udp_port();
        auto a = loopback(port_);
        bound_ =
            srt_bind(s_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && srt_listen(s_, 4) == 0;
    }
    ~PeerListener() { srt_close(s_); }
    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }
    PeerSocket accept() {
        sockaddr_storage peer{};
        int len = sizeof peer;
        return PeerSocket(srt_accept(s_, reinterpret_cast<sockaddr *>(&peer), &len));
    }

private:
    SRTSOCKET s_ = SRT_INVALID_SOCK;
    uint16_t port_ = 0;
    bool bound_ = false;
};

// A caller of the output's listener; invalid when the connect failed.
inline PeerSocket connect_caller(uint16_t port, const std::string &passphrase = "",
                                 int rcv_timeout_ms = 5000) {
    (void)ensure_started();
    SRTSOCKET s = srt_create_socket();
    set_common(s, passphrase, rcv_timeout_ms);
    auto a = loopback(port);
    if (srt_connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == SRT_ERROR) {
        srt_close(s);
        return PeerSocket();
    }
    return PeerSocket(s);
}

} // namespace zorvi::audio::srt::test
