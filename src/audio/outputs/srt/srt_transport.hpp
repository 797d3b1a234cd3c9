#pragma once
// The thin layer over libsrt that the SRT output uses: the one-time start of the library with
// its log hook, the socket settings, address lookup, error texts and message sends. Sockets
// are libsrt's integer handles; libsrt's own header stays inside this folder's .cpp files.
#include "platform/error.hpp"
#include "platform/net/peer_progress.hpp"

#include <atomic>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvi::audio::srt {

using SocketId = int;
inline constexpr SocketId kNoSocket = -1;

// The largest payload of one live-mode message with a 1500-byte segment size (1500 less 44).
inline constexpr size_t kMaxPayload = 1456;
inline constexpr int kSegmentSize = 1500;
inline constexpr int kWindowPackets = 8192;
// libsrt takes its buffer sizes in bytes: packets of the segment size less the IPv4 and UDP
// headers.
inline constexpr int kBufferBytes = kWindowPackets * (kSegmentSize - 28);
inline constexpr int kConnectTimeoutMs = 5000;
inline constexpr int kPeerIdleTimeoutMs = 5000;

inline constexpr std::string_view kPassphraseBounds = "passphrase must be 10..=80 bytes";

// Starts libsrt once per process, with its log records routed into ours (warn and up).
Result<void> ensure_started();

// Every passphrase given here is replaced by "[REDACTED]" in libsrt's log records, for the
// rest of the process: libsrt may log from its own threads after an output is gone.
void add_log_secret(std::string_view passphrase);
std::string redact_log_secrets(std::string_view text);

// The output's transport settings, applied before connect or bind. The passphrase is set only
// when not empty, and must then be 10..80 bytes.
Result<void> apply_settings(SocketId sock, uint32_t latency_ms, std::string_view passphrase);

// The description of a libsrt failure: the handshake's reject reason when there is one, else
// the library error and the system error behind it.
std::string transport_error_text(int reject_reason, int srt_error, int sys_errno);
// The same for the last failure on this thread (and, for a connect, the socket's reason).
std::string last_error_text(SocketId sock = kNoSocket);

// The first IPv4 address of host:port, or "io error: …" / "no IPv4 address for target".
Result<sockaddr_in> resolve_ipv4(std::string_view host, uint16_t port);
// 127.0.0.0/8.
bool is_loopback(const in_addr &addr);
// "a.b.c.d:port".
std::string address_text(const sockaddr_in &addr);

// A socket closed exactly once, by whoever gets there first (its user or a stop).
class Connection {
public:
    explicit Connection(SocketId sock) : sock_(sock) {}
    ~Connection() { close(); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    SocketId id() const { return sock_; }
    void close();
    // The bytes as consecutive messages of at most kMaxPayload bytes.
    Result<void> send(std::span<const uint8_t> bytes);
    // How far the peer has acknowledged the messages sent, counted in messages (each is one
    // packet); none once closed or when libsrt cannot tell. Any thread.
    std::optional<platform::net::SendProgress> send_progress() const;

private:
    SocketId sock_;
    std::atomic<bool> closed_{false};
    std::atomic<uint64_t> sent_{0}; // messages accepted by libsrt
};

} // namespace zorvi::audio::srt
