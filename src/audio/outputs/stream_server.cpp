#include "audio/outputs/stream_server.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace zorvi::audio {
namespace {

constexpr std::chrono::milliseconds kStreamTimeout{5000};
constexpr std::chrono::milliseconds kReplyTimeout{3000};
constexpr size_t kMaxReplyHead = 16384;

Result<void> set_timeout(int fd, int option, std::optional<std::chrono::milliseconds> timeout) {
    timeval tv{};
    if (timeout) {
        auto ms = timeout->count();
        tv.tv_sec = static_cast<time_t>(ms / 1000);
        tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    }
    if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0)
        return fail(os_error_text(errno));
    return {};
}

// Connects one address; the error is an errno value.
int connect_one(const addrinfo &ai, std::chrono::milliseconds timeout, int &fd_out) {
    int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
    if (fd < 0)
        return errno;
    int rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS) {
        int err = errno;
        ::close(fd);
        return err;
    }
    if (rc != 0) {
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) {
            int err = ready == 0 ? ETIMEDOUT : errno;
            ::close(fd);
            return err;
        }
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
            so_error = errno;
        if (so_error != 0) {
            ::close(fd);
            return so_error;
        }
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_out = fd;
    return 0;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Invalid UTF-8 sequences become U+FFFD, so the text is safe for logs and JSON.
std::string utf8_lossy(std::string_view in) {
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        auto c = static_cast<unsigned char>(in[i]);
        size_t len = c < 0x80           ? 1
                     : (c >> 5) == 0x6  ? 2
                     : (c >> 4) == 0xE  ? 3
                     : (c >> 3) == 0x1E ? 4
                                        : 0;
        bool ok = len > 0 && i + len <= in.size();
        for (size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        if (ok && len > 1) {
            uint32_t cp = c & (0x7F >> len);
            for (size_t k = 1; k < len; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
            ok = !(len == 2 && cp < 0x80) && !(len == 3 && cp < 0x800) &&
                 !(len == 4 && cp < 0x10000) && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string first_line(std::string_view buffer) {
    std::string_view line = buffer.substr(0, buffer.find('\n'));
    std::string text = utf8_lossy(line);
    size_t b = 0, e = text.size();
    while (b < e && is_space(text[b]))
        ++b;
    while (e > b && is_space(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

} // namespace

std::string os_error_text(int err) {
    char buf[256];
    const char *text = strerror_r(err, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, err);
}

TcpStream &TcpStream::operator=(TcpStream &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void TcpStream::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

Result<void> TcpStream::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
    return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

Result<void> TcpStream::set_write_timeout(std::optional<std::chrono::milliseconds> timeout) {
    return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

Result<void> TcpStream::set_nodelay(bool on) {
    int value = on ? 1 : 0;
    if (setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0)
        return fail(os_error_text(errno));
    return {};
}

Result<void> TcpStream::write_all(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_error_text(errno));
        }
        if (n == 0)
            return fail("failed to write whole buffer");
        done += static_cast<size_t>(n);
    }
    return {};
}

Result<void> TcpStream::write_all(std::string_view text) {
    return write_all(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

Result<TcpStream> TcpStream::try_clone() const {
    int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return fail(os_error_text(errno));
    return TcpStream(fd);
}

Result<TcpStream> tcp_connect_timeout(std::string_view host, uint16_t port,
                                      std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::string host_text(host);
    std::string port_text = std::to_string(port);
    int rc = getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &found);
    if (rc != 0) {
        std::string why = rc == EAI_SYSTEM ? os_error_text(errno) : gai_strerror(rc);
        return fail(fmt::format("failed to resolve {}:{}: {}", host, port, why));
    }
    if (!found)
        return fail(fmt::format("no socket address found for {}:{}", host, port));
    int last_error = 0;
    int fd = -1;
    for (addrinfo *ai = found; ai; ai = ai->ai_next) {
        last_error = connect_one(*ai, timeout, fd);
        if (last_error == 0)
            break;
    }
    freeaddrinfo(found);
    if (fd < 0)
        return fail(
            fmt::format("connect to {}:{} failed: {}", host, port, os_error_text(last_error)));
    TcpStream stream(fd);
    (void)stream.set_read_timeout(kStreamTimeout);
    (void)stream.set_write_timeout(kStreamTimeout);
    (void)stream.set_nodelay(true);
    return stream;
}

Result<std::string> read_http_response_head(TcpStream &stream) {
    if (auto set = stream.set_read_timeout(kReplyTimeout); !set)
        return fail(fmt::format("set_read_timeout: {}", set.error().text()));
    std::string buffer;
    buffer.reserve(512);
    size_t total = 0;
    for (;;) {
        if (total > kMaxReplyHead)
            break;
        char byte;
        ssize_t n = ::recv(stream.fd(), &byte, 1, 0);
        if (n == 0)
            break;
        if (n < 0) {
            int err = errno;
            if (err == EINTR)
                continue;
            if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT)
                break;
            (void)stream.set_read_timeout(std::nullopt);
            return fail(os_error_text(err));
        }
        ++total;
        buffer.push_back(byte);
        if (buffer.size() >= 4 && buffer.ends_with("\r\n\r\n")) {
            std::string line = first_line(buffer);
            if (line.starts_with("HTTP/1.0 1") || line.starts_with("HTTP/1.1 1")) {
                buffer.clear();
                continue;
            }
            break;
        }
    }
    (void)stream.set_read_timeout(std::nullopt);
    return first_line(buffer);
}

Result<std::string> validate_mount_path(std::string_view mount) {
    if (mount.find_first_of("\r\n") != std::string_view::npos)
        return fail("Invalid mount path: newline characters forbidden");
    size_t b = 0, e = mount.size();
    while (b < e && is_space(mount[b]))
        ++b;
    while (e > b && is_space(mount[e - 1]))
        --e;
    std::string result(mount.substr(b, e - b));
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

std::string base64_encode(std::span<const uint8_t> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = bytes[i] << 16;
        if (rest == 2)
            v |= bytes[i + 1] << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view text) {
    return base64_encode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

} // namespace zorvi::audio
