/*
 * Probes a server with short-lived second connections to see whether its process still reacts. The
 * caller sets the peer with watch() and then polls unanswered(), which drives everything: it
 * starts a probe when one is due, advances it without waiting, and reports one that has been open
 * too long.
 */
#include "platform/net/peer_progress.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace zorvi::platform::net {

void ServerAnswerWatch::watch(int fd) {
    drop_probe();
    next_at_.reset();
    peer_len_ = sizeof peer_;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer_), &peer_len_) != 0)
        peer_len_ = 0;
}

bool ServerAnswerWatch::unanswered(Clock::time_point now) {
    // A zero length marks that there is no peer to probe.
    if (peer_len_ == 0)
        return false;
    if (probe_ < 0) {
        if (!next_at_)
            next_at_ = now + every_;
        if (now >= *next_at_)
            start(now);
        return false;
    }
    step(now);
    // With the defaults, a probe started at 2 s and still open at 7 s gives true, and goes on
    // doing so until it finishes. The time spent connecting counts too.
    return probe_ >= 0 && now - started_ >= after_;
}

void ServerAnswerWatch::start(Clock::time_point now) {
    int fd = ::socket(peer_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        next_at_ = now + every_;
        return;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&peer_), peer_len_) == 0) {
        connected_ = true;
        ::shutdown(fd, SHUT_WR);
    } else if (errno == EINPROGRESS) {
        connected_ = false;
    } else {
        ::close(fd);
        next_at_ = now + every_;
        return;
    }
    probe_ = fd;
    started_ = now;
}

void ServerAnswerWatch::step(Clock::time_point now) {
    // Writable means the connect has ended, well or not; after the half-close, readable means the
    // server reacted.
    pollfd p{probe_, static_cast<short>(connected_ ? POLLIN : POLLOUT), 0};
    if (::poll(&p, 1, 0) <= 0)
        return;
    if (!connected_) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(probe_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            finish(now);
            return;
        }
        connected_ = true;
        ::shutdown(probe_, SHUT_WR);
        return;
    }
    // The server closed, reset or said something: it runs.
    char bytes[256];
    if (::recv(probe_, bytes, sizeof bytes, MSG_DONTWAIT) < 0 &&
        (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    finish(now);
}

void ServerAnswerWatch::finish(Clock::time_point now) {
    drop_probe();
    next_at_ = now + every_;
}

void ServerAnswerWatch::drop_probe() {
    if (probe_ >= 0)
        ::close(probe_);
    probe_ = -1;
    connected_ = false;
}

} // namespace zorvi::platform::net
