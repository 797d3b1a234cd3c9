/*
 * Runs a real server on loopback and checks what a raw socket client receives while four threads
 * emit events through one Ipc. The Ipc gets its plugins and is attached to the bound server before
 * connections are accepted, and the emitters start only after the client has seen the greeting.
 * Counted events must all arrive, in order within their thread. Meter updates may arrive in
 * smaller numbers, because a newer one can replace one not yet sent.
 */
#include "app/app_config.hpp"
#include "shell/ipc.hpp"
#include "shell/server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zorvi::shell {
namespace {

const std::string kToken(64, 'f');

// A raw event-stream client: everything the server sends, as text.
class SseClient {
public:
    explicit SseClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The outcome is stored because a fatal assertion cannot be used in a constructor; the
        // test asserts connected() before it reads.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        // Reads give up after 200 ms (200000 microseconds), so read_until gets back to its
        // deadline check even when the server sends nothing.
        timeval tv{0, 200000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string req = fmt::format("GET /ipc/events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                      "Authorization: Bearer {}\r\n\r\n",
                                      port, kToken);
        if (connected_)
            (void)!::write(fd_, req.data(), req.size());
    }
    ~SseClient() { ::close(fd_); }
    bool connected() const { return connected_; }

    // Reads until `done(text)` holds or the deadline passes.
    template <class Pred> bool read_until(Pred done, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        char buf[65536];
        // The predicate sees everything received since the connect, not just the newest chunk, so
        // an event split over two reads is still found and a later call still sees earlier events.
        while (!done(text_)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0)
                text_.append(buf, static_cast<size_t>(n));
            // Zero means the server closed the stream, so no more text can come and the predicate
            // gets its last say. A negative result, such as the receive timeout, goes round the
            // loop again.
            if (n == 0)
                return done(text_);
        }
        return true;
    }
    const std::string &text() const { return text_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string text_;
};

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

TEST(Events, EmittersOnManyThreadsLoseNothingAndKeepTheirOrder) {
    CommandThread commands;
    BlockingPool pool(1);
    app::CommandContext context;
    Ipc ipc(kToken, false, commands, pool, context);
    Plugins plugins(app::build_app_config(), false, ipc);
    ipc.set_plugins(plugins);
    ServerOptions options;
    // Port 0 lets the system pick a free port, which the client then learns from port(); parallel
    // runs do not collide.
    options.port = 0;
    options.token = kToken;
    options.queue_bound = 1 << 20; // this test is about threads, not about the bound
    auto server = Server::bind(options, ipc);
    ASSERT_TRUE(server) << server.error().text();
    ipc.attach(**server);
    (*server)->start_accepting();

    SseClient client((*server)->port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(
        client.read_until([](const std::string &t) { return t.find(": ping\n\n") != t.npos; },
                          // hang bound: the greeting right after the connect.
                          std::chrono::seconds(60)));

    constexpr int kThreads = 4, kEach = 300;
    std::vector<std::thread> emitters;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run. The references are fine because all emitters are joined before the test
        // goes on.
        emitters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_TRUE(ipc.emit("count", fmt::format(R"({{"i":{},"t":{}}})", i, t)));
                EXPECT_TRUE(ipc.emit("meter-update", fmt::format(R"({{"deck_a_l":{}}})", i)));
            }
        });
    }
    for (auto &e : emitters)
        e.join();
    ASSERT_TRUE(client.read_until(
        [&](const std::string &t) { return count(t, "event: count\n") == kThreads * kEach; },
        // hang bound: 2400 small events over loopback.
        std::chrono::seconds(60)))
        << count(client.text(), "event: count\n") << " of " << kThreads * kEach;

    // A missing entry starts at 0, so each thread's numbers must read 0, 1, 2 and so on. A gap, a
    // repeat or a swap fails, while any interleaving between threads passes.
    std::map<int, int> next;
    const std::string &text = client.text();
    const std::string prefix = "data: {\"i\":";
    for (size_t p = text.find(prefix); p != std::string::npos; p = text.find(prefix, p + 1)) {
        int i = 0, t = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + p, "data: {\"i\":%d,\"t\":%d}", &i, &t), 2);
        EXPECT_EQ(i, next[t]++) << "thread " << t;
    }
    // Only an upper bound of 1200 can be checked, since how many updates coalesce depends on
    // timing.
    EXPECT_LE(count(text, "event: meter-update\n"), size_t(kThreads * kEach));
    EXPECT_FALSE(ipc.emit("bad name!", "1"));
}

} // namespace
} // namespace zorvi::shell
