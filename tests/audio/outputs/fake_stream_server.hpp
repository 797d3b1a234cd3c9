#pragma once
// A loopback TCP server that plays one script per accepted connection and records what the
// client sent, for the source-client suites.
#include "support/net.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvi::test {

class FakeStreamServer {
public:
    enum class After {
        Close,       // close right after the reply
        KeepReading, // keep the connection and record the body until the client closes
        Silent,      // send nothing (the reply text is ignored); wait for the client to close
    };
    struct Script {
        std::string reply;
        After after = After::Close;
        // Where the request head ends (a Shoutcast source sends one password line).
        std::string head_end = "\r\n\r\n";
    };

    // A `receive_buffer` (bytes) makes a server that stops reading fill up at once.
    explicit FakeStreamServer(std::vector<Script> scripts, int receive_buffer = 0)
        : scripts_(std::move(scripts)) {
        auto listener = test::listen_loopback(8);
        EXPECT_GE(listener.fd, 0);
        if (receive_buffer > 0)
            ::setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer,
                         sizeof receive_buffer);
        fd_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeStreamServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    uint16_t port() const { return port_; }
    // A KeepReading connection stops taking bytes while this is false (a stuck server).
    void set_reading(bool on) { reading_ = on; }
    // Request heads (up to and including the blank line), one per connection so far.
    std::vector<std::string> heads() const {
        std::lock_guard lock(mutex_);
        return heads_;
    }
    // Bytes after the head on KeepReading connections.
    std::string body(size_t connection) const {
        std::lock_guard lock(mutex_);
        return connection < bodies_.size() ? bodies_[connection] : std::string();
    }
    // Waits (bounded) until `n` connections have been fully handled.
    bool wait_done(size_t n) const {
        // hang bound: a local exchange of a few lines on a slow, busy machine.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(mutex_);
                if (done_ >= n)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

private:
    // Accepts one connection. A connection that ends before it sends anything is a client
    // checking that the server runs: it is closed, as a real server does, and not counted.
    void accept_one() {
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        pollfd p{client, POLLIN, 0};
        char byte;
        // hang bound: a connecting source sends its request at once.
        if (::poll(&p, 1, 5000) > 0 && ::recv(client, &byte, 1, MSG_PEEK) == 0) {
            ::close(client);
            return;
        }
        waiting_.push_back(client);
    }

    // Polls the listener for `timeout_ms`, accepting what arrives.
    void take_connections(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) > 0)
            accept_one();
    }

    void serve() {
        for (const auto &script : scripts_) {
            while (!stop_ && waiting_.empty())
                take_connections(20);
            if (waiting_.empty())
                break;
            int client = waiting_.front();
            waiting_.pop_front();
            std::string head, rest;
            char buf[4096];
            const std::string &head_end = script.head_end;
            while (head.find(head_end) == std::string::npos) {
                ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                head.append(buf, static_cast<size_t>(n));
            }
            if (auto end = head.find(head_end); end != std::string::npos) {
                rest = head.substr(end + head_end.size());
                head.resize(end + head_end.size());
            }
            {
                std::lock_guard lock(mutex_);
                heads_.push_back(head);
                bodies_.push_back(rest);
            }
            if (script.after != After::Silent && !script.reply.empty())
                ::send(client, script.reply.data(), script.reply.size(), MSG_NOSIGNAL);
            if (script.after != After::Close) {
                while (!stop_) {
                    take_connections(0);
                    if (!reading_) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        continue;
                    }
                    pollfd p{client, POLLIN, 0};
                    if (::poll(&p, 1, 20) <= 0)
                        continue;
                    ssize_t n = ::recv(client, buf, sizeof buf, 0);
                    if (n <= 0)
                        break;
                    std::lock_guard lock(mutex_);
                    bodies_.back().append(buf, static_cast<size_t>(n));
                }
            }
            ::close(client);
            std::lock_guard lock(mutex_);
            ++done_;
        }
        for (int client : waiting_)
            ::close(client);
        waiting_.clear();
    }

    std::vector<Script> scripts_;
    std::deque<int> waiting_; // accepted connections not served yet, oldest first
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reading_{true};
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
    std::vector<std::string> bodies_;
    size_t done_ = 0;
};

// A loopback port with nothing listening on it.
inline uint16_t unused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

} // namespace zorvi::test
