/*
 * Wraps libsrt for the SRT output: startup and logging, socket options, error texts, address
 * lookup and the Connection that sends and closes. ensure_started has to succeed before sockets
 * are made, and apply_settings comes before a socket is bound or connected. Library messages pass
 * through redact_log_secrets, which masks the passphrases registered with add_log_secret; that
 * list is shared by the whole process under its own mutex. Connection counts the messages it
 * sends, and send_progress compares that count with the library's statistics.
 */
#include "audio/outputs/srt/srt_transport.hpp"

#include "platform/log.hpp"
#include "platform/net/tcp_stream.hpp"

#include <fmt/format.h>
#include <srt/srt.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <sys/socket.h>
#include <vector>

namespace zorvi::audio::srt {
namespace {

constexpr std::string_view kLibTarget = "app_lib::audio::outputs::srt::transport";

struct LogSecrets {
    std::mutex mutex;
    std::vector<std::string> list;
};

LogSecrets &log_secrets() {
    static auto *s = new LogSecrets(); // never destroyed: libsrt threads may log during exit
    return *s;
}

// Receives libsrt's messages, possibly on the library's own threads. The trimming turns ": text"
// with a trailing newline into "text", so the line fits the program's log.
void on_library_log(void *, int level, const char *, int, const char *, const char *message) {
    std::string_view text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ':' || text.front() == ' '))
        text.remove_prefix(1);
    std::string line = redact_log_secrets(fmt::format("[srt] transport: {}", text));
    // Levels follow syslog, where a lower number is more severe, so critical messages count as
    // errors too.
    if (level <= LOG_ERR)
        log::error(kLibTarget, "{}", line);
    else if (level == LOG_WARNING)
        log::warn(kLibTarget, "{}", line);
    else
        log::debug(kLibTarget, "{}", line);
}

// The size of T is passed as the option's length, so T must be the type libsrt expects: int64_t
// for the maximum bandwidth, int for the other numbers.
template <typename T> bool set_flag(SocketId sock, SRT_SOCKOPT opt, T value) {
    return srt_setsockflag(sock, opt, &value, sizeof value) == 0;
}

} // namespace

Result<void> ensure_started() {
    static std::mutex mutex;
    static bool started = false;
    std::lock_guard lock(mutex);
    if (started)
        return {};
    // The hook first, so nothing of libsrt's ever reaches standard error on its own.
    srt_setloghandler(nullptr, &on_library_log);
    srt_setlogflags(SRT_LOGF_DISABLE_TIME | SRT_LOGF_DISABLE_THREADNAME |
                    SRT_LOGF_DISABLE_SEVERITY | SRT_LOGF_DISABLE_EOL);
    srt_setloglevel(LOG_WARNING);
    if (srt_startup() < 0)
        return fail(last_error_text());
    // Set only after success, so a failed startup is tried again on the next call.
    started = true;
    return {};
}

void add_log_secret(std::string_view passphrase) {
    // An empty secret would match at every position, and the replacing loop in redact_log_secrets
    // would never end.
    if (passphrase.empty())
        return;
    auto &s = log_secrets();
    std::lock_guard lock(s.mutex);
    for (const auto &known : s.list)
        if (known == passphrase)
            return;
    s.list.emplace_back(passphrase);
}

std::string redact_log_secrets(std::string_view text) {
    std::string out(text);
    auto &s = log_secrets();
    std::lock_guard lock(s.mutex);
    for (const auto &secret : s.list) {
        // The marker is 10 characters long, so the search resumes just behind it: a secret found
        // at 5 is replaced and the next search begins at 15. The inserted text is never searched
        // for the same secret again.
        for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 10))
            out.replace(at, secret.size(), "[REDACTED]");
    }
    return out;
}

Result<void> apply_settings(SocketId sock, uint32_t latency_ms, std::string_view passphrase) {
    if (!passphrase.empty() && (passphrase.size() < 10 || passphrase.size() > 80))
        return fail(std::string(kPassphraseBounds));
    // A value above INT_MAX would turn negative in the conversion, so it is capped.
    const int latency = latency_ms > INT_MAX ? INT_MAX : static_cast<int>(latency_ms);
    // Live mode first: it resets the options that follow to its own defaults. The segment size
    // comes before the payload size and the buffers, the window before the receive buffer.
    const bool ok =
        set_flag(sock, SRTO_TRANSTYPE, SRTT_LIVE) && set_flag(sock, SRTO_MSS, kSegmentSize) &&
        set_flag(sock, SRTO_PAYLOADSIZE, static_cast<int>(kMaxPayload)) &&
        set_flag(sock, SRTO_FC, kWindowPackets) && set_flag(sock, SRTO_SNDBUF, kBufferBytes) &&
        set_flag(sock, SRTO_RCVBUF, kBufferBytes) && set_flag(sock, SRTO_PEERLATENCY, latency) &&
        set_flag(sock, SRTO_RCVLATENCY, 0) && set_flag(sock, SRTO_CONNTIMEO, kConnectTimeoutMs) &&
        set_flag(sock, SRTO_PEERIDLETIMEO, kPeerIdleTimeoutMs) &&
        set_flag(sock, SRTO_MAXBW, int64_t{-1});
    // The chain stops at the first option that fails, so the last error still belongs to that
    // option.
    if (!ok)
        return fail(last_error_text());
    if (!passphrase.empty() && srt_setsockflag(sock, SRTO_PASSPHRASE, passphrase.data(),
                                               static_cast<int>(passphrase.size())) != 0)
        return fail(last_error_text());
    return {};
}

// Picks the most specific text available: the handshake's reject reason, then the library's error
// code, then the system's error number, then the library's own wording.
std::string transport_error_text(int reject_reason, int srt_error, int sys_errno) {
    switch (reject_reason) {
    case SRT_REJ_UNKNOWN:
        break;
    case SRT_REJ_BADSECRET:
        return "encryption mismatch: wrong passphrase";
    case SRT_REJ_UNSECURE:
        return "encryption mismatch: passphrase missing on one side or key exchange failed";
    case SRT_REJ_TIMEOUT:
        return "connect timeout";
    case SRT_REJ_SYSTEM:
        // Without a system error number this reason says nothing useful, so the library's error
        // code decides.
        if (sys_errno != 0)
            return "io error: " + platform::net::os_error_text(sys_errno);
        break;
    default:
        return fmt::format("connection rejected by peer (code {})", reject_reason);
    }
    switch (srt_error) {
    case SRT_ENOSERVER:
        return "connect timeout";
    case SRT_ECONNLOST:
        return "connection closed: peer shutdown";
    case SRT_ENOCONN:
    case SRT_EINVSOCK:
    case SRT_ESCLOSED:
        return "connection closed: closed locally";
    default:
        break;
    }
    if (sys_errno != 0)
        return "io error: " + platform::net::os_error_text(sys_errno);
    return srt_strerror(srt_error, 0);
}

std::string last_error_text(SocketId sock) {
    int sys = 0;
    const int code = srt_getlasterror(&sys);
    // Read after the error code, so this call cannot disturb it. Without a socket there is no
    // handshake to ask about.
    const int reason = sock == kNoSocket ? SRT_REJ_UNKNOWN : srt_getrejectreason(sock);
    return transport_error_text(reason, code, sys);
}

Result<sockaddr_in> resolve_ipv4(std::string_view host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const std::string name(host);
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // Saved at once, because building the strings may change errno. It has a meaning only with
        // EAI_SYSTEM.
        const int err = errno;
        return fail("io error: " + (rc == EAI_SYSTEM ? platform::net::os_error_text(err)
                                                     : std::string(gai_strerror(rc))));
    }
    // The lookup admits both families and the first IPv4 result wins; a host with IPv6 addresses
    // alone ends in the error below. The address is copied out because freeaddrinfo frees the
    // list.
    std::optional<sockaddr_in> v4;
    for (addrinfo *ai = found; ai && !v4; ai = ai->ai_next)
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in))
            v4 = *reinterpret_cast<const sockaddr_in *>(ai->ai_addr);
    freeaddrinfo(found);
    if (!v4)
        return fail("no IPv4 address for target");
    return *v4;
}

bool is_loopback(const in_addr &addr) {
    // The top byte decides, so the whole 127 block counts as loopback, while the wildcard address
    // does not.
    return (ntohl(addr.s_addr) >> 24) == 127;
}

std::string address_text(const sockaddr_in &addr) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(addr.sin_port));
}

void Connection::close() {
    // The exchange lets one thread through, so a sending thread and a stop may both call this and
    // the socket is closed once.
    if (sock_ != kNoSocket && !closed_.exchange(true))
        srt_close(sock_);
}

// Cuts the bytes into messages of at most kMaxPayload: twice that plus 10 bytes goes out as three
// messages, the last of 10 bytes. Empty input sends nothing and succeeds. After a failure the
// earlier messages have already been handed to the library.
Result<void> Connection::send(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const size_t n = std::min(bytes.size(), kMaxPayload);
        if (srt_sendmsg2(sock_, reinterpret_cast<const char *>(bytes.data()), static_cast<int>(n),
                         nullptr) == SRT_ERROR) {
            int sys = 0;
            const int code = srt_getlasterror(&sys);
            if (code == SRT_ELARGEMSG)
                return fail(fmt::format("payload of {} bytes exceeds live-mode maximum", n));
            return fail(transport_error_text(SRT_REJ_UNKNOWN, code, sys));
        }
        // Counts messages rather than calls, since send_progress subtracts packet counts from it.
        sent_.fetch_add(1, std::memory_order_relaxed);
        bytes = bytes.subspan(n);
    }
    return {};
}

std::optional<platform::net::SendProgress> Connection::send_progress() const {
    if (closed_.load())
        return std::nullopt;
    // A message leaves the sender's buffer when the peer acknowledges it or when it is dropped
    // as too late for the peer's latency; what is left in the buffer still waits.
    SRT_TRACEBSTATS stats{};
    if (srt_bstats(sock_, &stats, 0) == SRT_ERROR)
        return std::nullopt;
    // Negative counts become 0 before the cast, which would otherwise make them huge.
    const auto buffered = static_cast<uint64_t>(std::max(stats.pktSndBuf, 0));
    const auto dropped = static_cast<uint64_t>(std::max(stats.pktSndDropTotal, 0));
    const uint64_t sent = sent_.load(std::memory_order_relaxed);
    const uint64_t gone = buffered + dropped;
    // With 100 sent, 7 buffered and 3 dropped, 90 have been acknowledged and 7 wait. The count
    // rises only after the library has taken a message, so a reading in between can find 0 sent
    // and 1 buffered; the result is then 0 instead of wrapping.
    return platform::net::SendProgress{sent >= gone ? sent - gone : 0, buffered};
}

} // namespace zorvi::audio::srt
