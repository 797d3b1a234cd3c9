// Start and stop the whole broadcast many times while the render thread runs: every start must
// carry audio to its output (the encoder thread may run before the on-air flag is set).
#include "audio/broadcast_pipeline/broadcast.hpp"
#include "studio/engine_rig.hpp"

#include "support/net.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvi::audio {
namespace {

using namespace std::chrono_literals;

// A source server that accepts every stream ("200 OK") and counts each connection's audio bytes.
class FakeSink {
public:
    // The thread starts in the body, after every member has been initialised and the listening
    // socket stored, because accept_loop uses them at once.
    FakeSink() {
        auto listener = test::listen_loopback(16);
        EXPECT_GE(listener.fd, 0);
        listen_fd_ = listener.fd;
        port_ = listener.port;
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    // The order matters: the acceptor is joined first since it alone appends to readers_, so the
    // list can then be walked without a lock. The listening socket closes last, when no thread
    // polls it any more.
    ~FakeSink() {
        stop_.store(true);
        acceptor_.join();
        for (auto &t : readers_)
            t.join();
        ::close(listen_fd_);
    }

    int port() const { return port_; }
    size_t connections() const {
        std::lock_guard lock(mutex_);
        return bytes_.size();
    }
    // Whether a connection accepted as number `first` or later has received audio.
    bool audio_since(size_t first) const {
        // The lock guards the vector, which the acceptor may be growing; the counters themselves
        // are atomic. Starting at `first` leaves out bytes from earlier broadcasts, and a `first`
        // equal to the current count simply finds nothing yet.
        std::lock_guard lock(mutex_);
        for (size_t i = first; i < bytes_.size(); ++i)
            if (bytes_[i]->load() > 0)
                return true;
        return false;
    }

private:
    void accept_loop() {
        while (!stop_.load()) {
            // The 20 ms timeout lets the loop look at stop_ again when nobody connects; a blocking
            // accept would hang the destructor.
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Shared with the reader thread, so the counter stays at its address when bytes_
            // reallocates for a later connection.
            auto bytes = std::make_shared<std::atomic<size_t>>(0);
            {
                // Listed before the reader starts, so no audio is counted in an entry that
                // audio_since cannot see.
                std::lock_guard lock(mutex_);
                bytes_.push_back(bytes);
            }
            readers_.emplace_back([this, fd, bytes] { serve(fd, *bytes); });
        }
    }
    void serve(int fd, std::atomic<size_t> &audio) {
        std::string head;
        bool answered = false;
        char buf[4096];
        while (!stop_.load()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            if (answered) {
                audio.fetch_add(static_cast<size_t>(n));
                continue;
            }
            // The request head may arrive in pieces, so it is gathered until the blank line that
            // ends it, and only then is the reply sent.
            head.append(buf, static_cast<size_t>(n));
            auto end = head.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            // Sent with MSG_NOSIGNAL so that a peer which has already gone gives an error instead
            // of a SIGPIPE that would end the test process.
            const std::string ok = "HTTP/1.0 200 OK\r\n\r\n";
            (void)::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
            answered = true;
            // What follows the blank line in the same read is already audio. With 120 bytes
            // gathered and the blank line found at 100, 120 - 100 - 4 = 16 bytes count.
            audio.fetch_add(head.size() - end - 4);
        }
        ::close(fd);
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> readers_; // the acceptor's own
    mutable std::mutex mutex_;
    // Indexed by order of acceptance and never shortened, so a count taken earlier stays valid as
    // a starting index.
    std::vector<std::shared_ptr<std::atomic<size_t>>> bytes_;
};

TEST(BroadcastConcurrency, EveryStartOfManyCarriesAudio) {
    // Declared before the rig and so destroyed after it: the server is still there while the
    // engine shuts down.
    FakeSink sink;
    test::EngineRig rig("", /*clock_stopped=*/false);
    ASSERT_TRUE(rig.engine) << rig.error;
    Broadcast &broadcast = *rig.engine->broadcast;

    records::BroadcastCfg cfg = default_broadcast_cfg();
    records::BroadcastOutputCfg out;
    out.id = "a";
    out.label = "Main";
    out.output_type = "icecast";
    out.enabled = true;
    out.host = "127.0.0.1";
    out.port = static_cast<uint16_t>(sink.port());
    out.password = "pw";
    out.mount = "/live.mp3";
    cfg.outputs = {out};

    constexpr int kStarts = 50;
    for (int i = 0; i < kStarts; ++i) {
        // Taken before the start, so the connection this start opens gets this number or a higher
        // one.
        const size_t before = sink.connections();
        auto started = broadcast.start(cfg);
        ASSERT_TRUE(started) << "start " << i << ": " << started.error().text();
        ASSERT_TRUE(broadcast.on_air());
        // hang bound: the first audio of a start at the local sink.
        ASSERT_TRUE(test::wait_until([&] { return sink.audio_since(before); }, 60s))
            << "start " << i << " carried no audio";
        // The checks below follow without a wait, so stop() must have cleared the on-air flag and
        // released the tap's sender by the time it returns.
        broadcast.stop();
        ASSERT_FALSE(broadcast.on_air());
        ASSERT_FALSE(broadcast.tap()->has_sender());
    }
    // At least one connection for each start; an output that connects again within a round adds
    // more, so the count need not be exact.
    EXPECT_GE(sink.connections(), static_cast<size_t>(kStarts));
    EXPECT_FALSE(broadcast.status().running);
}

} // namespace
} // namespace zorvi::audio
