// Socket helpers of the stream outputs: error texts, Base64 credentials, connect and write.
#include "platform/net/base64.hpp"
#include "platform/net/peer_progress.hpp"
#include "platform/net/tcp_stream.hpp"

#include "support/net.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zorvi::platform::net {
namespace {

TEST(Net, SystemErrorsCarryTheirNumber) {
    EXPECT_EQ(os_error_text(ECONNREFUSED), "Connection refused (os error 111)");
    EXPECT_EQ(os_error_text(ETIMEDOUT), "Connection timed out (os error 110)");
}

TEST(Net, Base64PadsToWholeGroups) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"source:", "c291cmNlOg=="},
        {"source:srcpw", "c291cmNlOnNyY3B3"},
        {"\xFF\xFE", "//4="},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(base64_encode(in), out) << in;
}

// A loopback listener on a free port; closing it leaves a port that refuses connections.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener() {
        auto l = test::listen_loopback(4);
        EXPECT_GE(l.fd, 0);
        fd = l.fd;
        port = l.port;
    }
    ~Listener() { close(); }
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

TEST(Net, RefusedConnectNamesAddressAndReason) {
    Listener l;
    const uint16_t port = l.port;
    l.close();
    // hang bound: nothing listens there: refused at once.
    auto stream = tcp_connect_timeout("127.0.0.1", port, std::chrono::seconds(60));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().text(), "connect to 127.0.0.1:" + std::to_string(port) +
                                         " failed: Connection refused (os error 111)");
}

// The system resolver has no time limit; a lookup that hangs must end inside the connect's.
TEST(Net, NameLookupIsBoundedByTheConnectTimeout) {
    Listener l;
    struct Case {
        const char *name;
        std::chrono::milliseconds lookup_delay;
        bool connects;
    };
    for (const Case &c : {Case{"quick lookup", std::chrono::milliseconds(0), true},
                          Case{"hung lookup", std::chrono::milliseconds(1500), false}}) {
        SCOPED_TRACE(c.name);
        auto delay = c.lookup_delay;
        Resolver slow = [delay](const char *host, const char *service, const ::addrinfo *hints,
                                ::addrinfo **found) {
            std::this_thread::sleep_for(delay);
            return ::getaddrinfo(host, service, hints, found);
        };
        // hang bound: the connect's 200 ms limit is the promise; the quick lookup and connect took
        // under 4 ms on a busy machine (50 times less), and the hung one sleeps 1.5 s at any load.
        auto stream =
            tcp_connect_timeout("127.0.0.1", l.port, std::chrono::milliseconds(200), slow);
        ASSERT_EQ(bool(stream), c.connects);
        if (!c.connects) {
            EXPECT_EQ(stream.error().text(),
                      "failed to resolve 127.0.0.1:" + std::to_string(l.port) +
                          ": name lookup timed out after 200 ms");
        }
    }
}

TEST(Net, WritesArriveWholeThroughEitherHandle) {
    Listener l;
    // hang bound: a connect to a local listener.
    auto stream = tcp_connect_timeout("127.0.0.1", l.port, std::chrono::seconds(60));
    ASSERT_TRUE(stream) << stream.error().text();
    const int peer = ::accept(l.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    auto clone = stream->try_clone();
    ASSERT_TRUE(clone);
    const std::string big(200000, 'x');
    ASSERT_TRUE(stream->write_all(std::string_view("head:")));
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; (n = ::recv(peer, buf, sizeof buf, 0)) > 0;)
            got.append(buf, static_cast<size_t>(n));
    });
    ASSERT_TRUE(clone->write_all(big));
    stream->close();
    clone->close();
    reader.join();
    ::close(peer);
    EXPECT_EQ(got.size(), 5 + big.size());
    EXPECT_EQ(got.substr(0, 5), "head:");
}

TEST(Net, WritingToAGonePeerFailsInsteadOfRaisingASignal) {
    Listener l;
    // hang bound: a connect to a local listener.
    auto stream = tcp_connect_timeout("127.0.0.1", l.port, std::chrono::seconds(60));
    ASSERT_TRUE(stream);
    ::close(::accept(l.fd, nullptr, nullptr));
    const std::string chunk(65536, 'x');
    Result<void> sent;
    for (int i = 0; i < 100 && sent; ++i)
        sent = stream->write_all(chunk);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().text().find("(os error ") != std::string::npos) << sent.error().text();
}

// A server that closes each connection once its client has ended it, while `running`; while
// not, new connections wait in the kernel's queue, as they do for a stopped process.
class ClosingServer {
public:
    ClosingServer() : thread_([this] { serve(); }) {}
    ~ClosingServer() {
        stop_ = true;
        thread_.join();
        for (int fd : open_)
            ::close(fd);
    }
    uint16_t port() const { return listener_.port; }
    void set_running(bool on) { running_ = on; }
    int closed() const { return closed_; }

private:
    void serve() {
        while (!stop_) {
            if (!running_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            std::vector<pollfd> fds{{listener_.fd, POLLIN, 0}};
            for (int fd : open_)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                open_.push_back(::accept(listener_.fd, nullptr, nullptr));
            for (size_t i = 1; i < fds.size(); ++i) {
                char buf[4096];
                if (!(fds[i].revents & (POLLIN | POLLHUP)) ||
                    ::recv(fds[i].fd, buf, sizeof buf, 0) > 0)
                    continue;
                ::close(fds[i].fd);
                std::erase(open_, fds[i].fd);
                ++closed_;
            }
        }
    }

    Listener listener_;
    std::vector<int> open_;
    std::atomic<bool> running_{true};
    std::atomic<bool> stop_{false};
    std::atomic<int> closed_{0};
    std::thread thread_;
};

// Calls `unanswered` every 5 ms until `done` or the hang bound; true if it ever said so.
template <class Done> bool probe_until(ServerAnswerWatch &watch, Done &&done) {
    bool said = false;
    // hang bound: loopback probes answered in microseconds, on a machine ten times slower.
    const auto until = ServerAnswerWatch::Clock::now() + std::chrono::seconds(60);
    while (ServerAnswerWatch::Clock::now() < until && !done(said)) {
        said |= watch.unanswered(ServerAnswerWatch::Clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return said;
}

// A stopped server's kernel still completes connections and acknowledges the stream, so only
// a probe the process must close tells it stopped.
TEST(Net, AStoppedServerLeavesItsProbeUnansweredUntilItRunsAgain) {
    ClosingServer server;
    // hang bound: a connect to a local listener.
    auto stream = tcp_connect_timeout("127.0.0.1", server.port(), std::chrono::seconds(60));
    ASSERT_TRUE(stream) << stream.error().text();

    ServerAnswerWatch running(std::chrono::milliseconds(10));
    running.watch(stream->fd());
    EXPECT_FALSE(probe_until(running, [&](bool) { return server.closed() >= 3; }));
    EXPECT_GE(server.closed(), 3) << "the probes never reached the server";

    ServerAnswerWatch watch(std::chrono::milliseconds(10), std::chrono::milliseconds(200));
    watch.watch(stream->fd());
    server.set_running(false);
    EXPECT_TRUE(probe_until(watch, [](bool said) { return said; }));
    server.set_running(true);
    probe_until(watch, [&](bool) { return !watch.unanswered(ServerAnswerWatch::Clock::now()); });
    EXPECT_FALSE(watch.unanswered(ServerAnswerWatch::Clock::now()));
}

TEST(Net, AProbeThatIsRefusedOrHasNoPeerIsNoStall) {
    Listener l;
    // hang bound: a connect to a local listener.
    auto stream = tcp_connect_timeout("127.0.0.1", l.port, std::chrono::seconds(60));
    ASSERT_TRUE(stream);
    const int accepted = ::accept(l.fd, nullptr, nullptr);
    l.close(); // the connection stays; new ones are refused
    const struct {
        const char *name;
        int fd;
    } cases[] = {{"refused", stream->fd()}, {"no peer", -1}};
    for (const auto &c : cases) {
        ServerAnswerWatch watch(std::chrono::milliseconds(10), std::chrono::milliseconds(50));
        watch.watch(c.fd);
        // 60 looks 5 ms apart or more: many probes, each given 50 ms.
        int looks = 0;
        EXPECT_FALSE(probe_until(watch, [&](bool) { return ++looks > 60; })) << c.name;
    }
    ::close(accepted);
}

} // namespace
} // namespace zorvi::platform::net
