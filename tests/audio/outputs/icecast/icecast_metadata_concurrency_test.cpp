// A title update whose admin connection cannot be made must not hold the mount's audio: the
// server takes the source connection and then lets its listen queue fill, so the update's
// connect waits its whole time limit while the encoder goes on at the pace of the render.
#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"
#include "audio/encoders/mp3/mp3_encoder.hpp"
#include "audio/outputs/icecast/icecast_output.hpp"
#include "platform/log.hpp"

#include "support/net.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

namespace zorvi::audio {
namespace {

using namespace std::chrono_literals;

// Accepts one source, answers it and reads its stream; every later connection waits in a
// listen queue of one place, which the test fills.
class QueueFullServer {
public:
    QueueFullServer() {
        auto listener = test::listen_loopback(0);
        EXPECT_GE(listener.fd, 0);
        fd_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    ~QueueFullServer() {
        stop_ = true;
        thread_.join();
        if (filler_ >= 0)
            ::close(filler_);
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    size_t received() const { return received_.load(); }
    bool source_connected() const { return connected_.load(); }

    // Takes the one free place of the listen queue; connects after it get no answer.
    void fill_queue() {
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        ASSERT_EQ(::connect(filler_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    }

private:
    void serve() {
        int client = -1;
        while (!stop_ && client < 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (client < 0)
            return;
        std::string head;
        char buf[8192];
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            head.append(buf, static_cast<size_t>(n));
        }
        const std::string reply = "HTTP/1.0 200 OK\r\n\r\n";
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        connected_ = true;
        while (!stop_) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            received_ += static_cast<size_t>(n);
        }
        ::close(client);
    }

    int fd_ = -1;
    int filler_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::atomic<size_t> received_{0};
};

TEST(icecast_metadata_concurrency, a_title_update_that_cannot_connect_costs_no_audio) {
    log::CaptureSink logs;
    QueueFullServer server;
    IcecastSettings s;
    s.host = "127.0.0.1";
    s.port = server.port();
    s.mount = "/live.mp3";
    s.password = "srcpw";
    s.content_type = "audio/mpeg";
    auto pipeline =
        std::make_unique<BroadcastPipeline>(std::make_unique<Mp3Encoder>(128, 3), 48000);
    spawn_output_worker(*pipeline, "m", "Main", "icecast", {std::string("srcpw")},
                        std::make_unique<IcecastOutput>(s));
    ASSERT_TRUE(pipeline->start());
    auto status = [&] { return pipeline->statuses().at(0); };
    // hang bound: tries of 10 ms: a minute for a connect to a local server.
    for (int i = 0; i < 6000 && status().state != OutputState::OnAir; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(status().state, OutputState::OnAir);
    ASSERT_TRUE(server.source_connected());
    server.fill_queue();

    // 10 ms blocks of a tone, at the render's pace.
    TapBlock block;
    block.sample_rate = 48000;
    block.samples.resize(960);
    uint64_t frame = 0;
    auto next = std::chrono::steady_clock::now();
    auto feed = [&](std::chrono::milliseconds length) {
        for (auto n = length / 10ms; n > 0; --n) {
            for (size_t f = 0; f < 480; ++f, ++frame)
                block.samples[2 * f] = block.samples[2 * f + 1] =
                    0.3f * static_cast<float>(
                               std::sin(2 * std::numbers::pi * 440.0 * double(frame) / 48000.0));
            pipeline->process_block(block);
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    };
    feed(300ms);
    pipeline->update_metadata("Song", "Band");
    feed(300ms);
    const size_t early = server.received();
    // hang bound: not a bound, audio fed while the update's connect still waits out its 3 s limit.
    feed(2200ms); // the update's connect is still waiting (3 s)
    const size_t late = server.received();
    EXPECT_GT(late, early) << "the mount got no audio while the title update waited";
    feed(1000ms);
    EXPECT_EQ(status().dropped_frames, 0u);
    EXPECT_EQ(status().state, OutputState::OnAir);
    bool warned = false;
    // hang bound: tries of 10 ms: the warning comes once the connect's 3 s limit has run out.
    for (int i = 0; i < 6000 && !warned; ++i) {
        for (auto &r : logs.records())
            warned |= r.message.starts_with("[output/Main] metadata update failed: connect to ");
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(warned);
    pipeline->stop();
}

} // namespace
} // namespace zorvi::audio
