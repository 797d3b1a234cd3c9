/*
 * Opens TCP connections under a time budget and wraps them for blocking writes.
 * tcp_connect_timeout looks the name up on a detached thread, then tries the found addresses in
 * order with the time that is left, using a non-blocking connect and poll. The first socket that
 * connects goes back to blocking mode and into a TcpStream, which owns the descriptor and closes
 * it. The stream counts the bytes the socket accepts, and send_progress sets that count against
 * the kernel's send queue to tell what the peer has acknowledged.
 */
#include "platform/net/tcp_stream.hpp"

#include "platform/thread.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace zorvi::platform::net {
namespace {

constexpr std::chrono::milliseconds kStreamTimeout{5000};

// Without a value `tv` stays zero, which the kernel reads as "wait without limit"; a value of 0 ms
// therefore means the same. 1500 ms becomes 1 s and 500000 us.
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
    // Non-blocking from the start, so connect returns at once with EINPROGRESS and the poll below
    // sets how long to wait.
    int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
    if (fd < 0)
        return errno;
    int rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS) {
        // Saved first, because close may overwrite errno.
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
            // poll returns 0 when the time runs out and leaves errno alone, so the timeout code is
            // supplied here.
            int err = ready == 0 ? ETIMEDOUT : errno;
            ::close(fd);
            return err;
        }
        // A writable socket has finished connecting but may have failed; SO_ERROR holds the
        // outcome, 0 for connected or a code such as ECONNREFUSED.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
            so_error = errno;
        if (so_error != 0) {
            ::close(fd);
            return so_error;
        }
    }
    // Back to blocking mode: otherwise send in write_all would fail with EAGAIN on a full buffer,
    // and the read and write timeouts would have no effect.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_out = fd;
    return 0;
}

// One name lookup, shared by the caller and the thread that runs it: a caller that stops
// waiting leaves the result to the thread, which frees it.
struct Lookup {
    // Guards the plain fields below; both sides read and write them under it.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // Set by a caller that stopped waiting. Together with `done` it settles who owns `found`: the
    // caller once `done` is set, the thread if it sees `abandoned` first.
    bool abandoned = false;
    int rc = 0;
    int sys_errno = 0;
    addrinfo *found = nullptr;
};

// The outcome handed to the caller, who must free `found` when it is not null. After a timeout
// `found` is null, since the list then belongs to the thread.
struct Resolved {
    int rc = 0;
    int sys_errno = 0;
    addrinfo *found = nullptr;
    bool timed_out = false;
};

// The system resolver has no time limit of its own, so it runs on a thread of its own.
Resolved resolve_within(const Resolver &resolver, std::string host, std::string service,
                        std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Shared ownership, because the thread can outlive this call; the names, hints and resolver
    // are captured by value for the same reason.
    auto lookup = std::make_shared<Lookup>();
    auto started = try_spawn_detached(
        "zorvi-resolve", Unjoined::Resolver, [lookup, resolver, host, service, hints] {
            addrinfo *found = nullptr;
            int rc = resolver(host.c_str(), service.c_str(), &hints, &found);
            // errno belongs to the thread, so it is copied here for the caller, before locking can
            // change it.
            int sys_errno = errno;
            bool keep;
            {
                // Checking `abandoned` and publishing the result under one lock means the list is
                // either handed over or freed below, never both.
                std::lock_guard lock(lookup->mutex);
                keep = !lookup->abandoned;
                if (keep) {
                    lookup->rc = rc;
                    lookup->sys_errno = sys_errno;
                    lookup->found = found;
                    lookup->done = true;
                }
            }
            if (keep)
                lookup->finished.notify_one();
            else if (rc == 0 && found)
                freeaddrinfo(found);
        });
    // Without a thread the lookup runs on the calling thread, and the resolver decides how long it
    // takes.
    if (!started) {
        Resolved inline_result;
        inline_result.rc = resolver(host.c_str(), service.c_str(), &hints, &inline_result.found);
        inline_result.sys_errno = errno;
        return inline_result;
    }
    std::unique_lock lock(lookup->mutex);
    // The predicate covers spurious wakeups and a lookup that finished before the wait began. The
    // lock is held again when wait_for returns, so the thread cannot publish between the timeout
    // and setting `abandoned`.
    if (!lookup->finished.wait_for(lock, timeout, [&] { return lookup->done; })) {
        lookup->abandoned = true;
        return Resolved{0, 0, nullptr, true};
    }
    return Resolved{lookup->rc, lookup->sys_errno, lookup->found, false};
}

} // namespace

std::string os_error_text(int err) {
    char buf[256];
    // This form of strerror_r returns the text, which need not be in `buf`, so the returned
    // pointer is used. Error 111 gives "Connection refused (os error 111)" on Linux.
    const char *text = strerror_r(err, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, err);
}

TcpStream &TcpStream::operator=(TcpStream &&other) noexcept {
    // Without this check a self-move would close the live descriptor.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        sent_ = std::exchange(other.sent_, 0);
    }
    return *this;
}

void TcpStream::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close, or the destructor after it, do nothing; the old number may by then
    // belong to another open file.
    fd_ = -1;
    sent_ = 0;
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

// send may take part of the data: of 1000 bytes it might accept 600, and the next round offers the
// 400 from offset 600. Empty input succeeds without touching the socket. After a failure `sent_`
// still includes the bytes accepted before it.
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
        sent_ += static_cast<uint64_t>(n);
    }
    return {};
}

Result<void> TcpStream::write_all(std::string_view text) {
    return write_all(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

// Both descriptors refer to one socket, so options set through either apply to both, and the
// connection stays open until both are closed. The new handle's `sent_` starts at 0.
Result<TcpStream> TcpStream::try_clone() const {
    int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return fail(os_error_text(errno));
    return TcpStream(fd);
}

std::optional<SendProgress> TcpStream::send_progress() const {
    // The send queue holds what was written and not yet acknowledged, sent or not.
    int queued = 0;
    if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued < 0)
        return std::nullopt;
    const auto waiting = static_cast<uint64_t>(queued);
    // With 10000 bytes written and 3000 queued, 7000 are acknowledged. The queue belongs to the
    // socket, so a clone that wrote less than is queued gets 0 instead of a wrapped-around number.
    return SendProgress{sent_ >= waiting ? sent_ - waiting : 0, waiting};
}

Result<TcpStream> tcp_connect_timeout(std::string_view host, uint16_t port,
                                      std::chrono::milliseconds timeout) {
    return tcp_connect_timeout(host, port, timeout, &getaddrinfo);
}

Result<TcpStream> tcp_connect_timeout(std::string_view host, uint16_t port,
                                      std::chrono::milliseconds timeout, const Resolver &resolver) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto resolved = resolve_within(resolver, std::string(host), std::to_string(port), timeout);
    if (resolved.timed_out)
        return fail(fmt::format("failed to resolve {}:{}: name lookup timed out after {} ms", host,
                                port, timeout.count()));
    if (resolved.rc != 0) {
        // EAI_SYSTEM says the reason is in errno; the other codes have their own gai_strerror
        // text.
        std::string why = resolved.rc == EAI_SYSTEM ? os_error_text(resolved.sys_errno)
                                                    : gai_strerror(resolved.rc);
        return fail(fmt::format("failed to resolve {}:{}: {}", host, port, why));
    }
    addrinfo *found = resolved.found;
    if (!found)
        return fail(fmt::format("no socket address found for {}:{}", host, port));
    // The lookup's time comes out of every address's share, so one address never takes
    // longer than the budget.
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    // With 5000 ms given and 1200 ms spent, each address may take 3800 ms. The floor of 1 ms
    // matters because poll reads a negative timeout as "wait forever".
    const auto per_address = std::max(timeout - spent, std::chrono::milliseconds(1));
    int last_error = 0;
    int fd = -1;
    // connect_one sets `fd` only on success, so it stays -1 when no address connects, and
    // `last_error` then describes the last one tried.
    for (addrinfo *ai = found; ai; ai = ai->ai_next) {
        last_error = connect_one(*ai, per_address, fd);
        if (last_error == 0)
            break;
    }
    // Freed before the outcome is checked, so both paths below release the list.
    freeaddrinfo(found);
    if (fd < 0)
        return fail(
            fmt::format("connect to {}:{} failed: {}", host, port, os_error_text(last_error)));
    // From here the stream owns the descriptor. Failures to set its options are ignored, so they
    // do not cost the connection.
    TcpStream stream(fd);
    (void)stream.set_read_timeout(kStreamTimeout);
    (void)stream.set_write_timeout(kStreamTimeout);
    (void)stream.set_nodelay(true);
    return stream;
}

} // namespace zorvi::platform::net
