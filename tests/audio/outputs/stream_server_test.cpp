#include "audio/outputs/stream_server.hpp"

#include "audio/outputs/fake_stream_server.hpp"
#include "audio/outputs/icecast/icecast_output.hpp"
#include "audio/outputs/shoutcast/shoutcast_output.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <sys/socket.h>

namespace zorvi::audio {
namespace {

using platform::net::tcp_connect_timeout;
using test::FakeStreamServer;

TEST(icecast_stream_server, mount_paths_are_normalised_or_refused) {
    struct Case {
        std::string mount;
        std::string result; // the normalised mount, or the error text
    };
    const std::string traversal = "Invalid mount path: traversal sequence '..' forbidden";
    const std::string charset = "Invalid mount path: only alphanumeric, '/', '.', '_', '-' allowed";
    const Case cases[] = {
        {"stream.mp3", "/stream.mp3"},
        {"  /live \t", "/live"},
        {"", "/"},
        {"/a-b_c/d.ogg", "/a-b_c/d.ogg"},
        {"/a/../b", traversal},
        {"/a..b", traversal},
        {"/live stream", charset},
        {"/m\xC3\xBC", charset},
        {"/live?x=1", charset},
        {"/live\r\n", "Invalid mount path: newline characters forbidden"},
        {"\n/live", "Invalid mount path: newline characters forbidden"},
    };
    for (const auto &c : cases) {
        auto r = validate_mount_path(c.mount);
        EXPECT_EQ(r ? *r : r.error().text(), c.result) << c.mount;
    }
}

// Connects to a server that sends `reply` and then keeps the connection open.
struct HeadRead {
    std::string status;
    std::string left_in_socket;
};
HeadRead read_head_of(const std::string &reply) {
    FakeStreamServer server({{reply, FakeStreamServer::After::KeepReading}});
    // hang bound: a connect to a local listener.
    auto stream = tcp_connect_timeout("127.0.0.1", server.port(), std::chrono::seconds(60));
    EXPECT_TRUE(stream);
    EXPECT_TRUE(stream->write_all(std::string_view("GET / HTTP/1.0\r\n\r\n")));
    auto status = read_http_response_head(*stream);
    EXPECT_TRUE(status);
    HeadRead out{status ? *status : "", ""};
    // Whatever the reader left behind is still there.
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(stream->fd(), buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            if (out.left_in_socket.size() + reply.size() > 0 && n < 0 && errno == EAGAIN) {
                // Give late bytes a moment; the server wrote everything at once.
                pollfd p{stream->fd(), POLLIN, 0};
                if (::poll(&p, 1, 100) > 0)
                    continue;
            }
            break;
        }
        out.left_in_socket.append(buf, static_cast<size_t>(n));
    }
    stream->close();
    return out;
}

TEST(icecast_stream_server, reply_head_is_read_without_taking_the_body) {
    struct Case {
        const char *name;
        std::string reply;
        std::string status;
        std::string left;
    };
    const Case cases[] = {
        {"plain head", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nBODY", "HTTP/1.0 200 OK", "BODY"},
        {"interim replies skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 101 X\r\n\r\nHTTP/1.1 403 No\r\n\r\nB",
         "HTTP/1.1 403 No", "B"},
        {"blanks trimmed", "  HTTP/1.0 200 OK \r\n\r\n", "HTTP/1.0 200 OK", ""},
        {"invalid UTF-8 replaced", "HTTP/1.0 200 \xFFK\r\n\r\n", "HTTP/1.0 200 \xEF\xBF\xBDK", ""},
        {"head cut at 16384 bytes", "HTTP/1.0 200 OK\r\n" + std::string(20000, 'h'),
         "HTTP/1.0 200 OK", std::string(20000 + 17 - 16385, 'h')},
    };
    for (const auto &c : cases) {
        auto got = read_head_of(c.reply);
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_EQ(got.left_in_socket, c.left) << c.name;
    }
}

TEST(icecast_stream_server, closed_peer_gives_an_empty_status_line) {
    FakeStreamServer server({{"", FakeStreamServer::After::Close}});
    // hang bound: a connect to a local listener.
    auto stream = tcp_connect_timeout("127.0.0.1", server.port(), std::chrono::seconds(60));
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->write_all(std::string_view("PUT / HTTP/1.0\r\n\r\n")));
    auto status = read_http_response_head(*stream);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, "");
}

// A server that takes the handshake and then stops reading: every write still lands in socket
// buffers, so only what the server acknowledges tells it from one that reads, and the source
// client says so until it reads again. A server that reads is never taken for a stuck one.
TEST(icecast_stream_server, a_server_that_stops_reading_is_told_from_one_that_reads) {
    struct Case {
        const char *name;
        FakeStreamServer::Script script;
        std::function<std::unique_ptr<BroadcastOutput>(uint16_t)> make;
    };
    const Case cases[] = {
        {"icecast",
         {"HTTP/1.0 200 OK\r\n\r\n", FakeStreamServer::After::KeepReading},
         [](uint16_t port) {
             IcecastSettings s;
             s.host = "127.0.0.1";
             s.port = port;
             s.mount = "/live.mp3";
             s.content_type = "audio/mpeg";
             return std::make_unique<IcecastOutput>(s);
         }},
        {"shoutcast",
         {"OK2\r\nicy-caps:11\r\n\r\n", FakeStreamServer::After::KeepReading, "\r\n"},
         [](uint16_t port) {
             ShoutcastConfig c;
             c.host = "127.0.0.1";
             c.port = port;
             c.password = "pw";
             c.stream_name = "Studio";
             return std::make_unique<ShoutcastOutput>(c);
         }},
    };
    using Clock = std::chrono::steady_clock;
    for (const auto &c : cases) {
        FakeStreamServer server({c.script}, 4096);
        auto out = c.make(server.port());
        ASSERT_TRUE(out->start()) << c.name;
        // A 128 kb/s stream's pace: one MPEG frame every 26 ms. Writes for `span` or until
        // `done`; false when a write fails.
        const std::vector<uint8_t> frame(418, 0x55);
        bool flagged = false;
        auto pump = [&](Clock::duration span, const std::function<bool()> &done) {
            const auto until = Clock::now() + span;
            while (Clock::now() < until) {
                if (!out->write_encoded(frame))
                    return false;
                flagged |= out->peer_not_reading();
                if (done && done())
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(26));
            }
            return true;
        };
        // Longer than the 5 s a stalled server is given.
        ASSERT_TRUE(pump(std::chrono::seconds(6), nullptr)) << c.name;
        EXPECT_FALSE(flagged) << c.name << ": a reading server was taken for a stuck one";

        server.set_reading(false);
        // hang bound: the 5 s without an acknowledgement, on a machine ten times slower.
        ASSERT_TRUE(pump(std::chrono::seconds(60), [&] { return flagged; })) << c.name;
        EXPECT_TRUE(flagged) << c.name;

        server.set_reading(true);
        // hang bound: the next sample once the server reads the backlog.
        ASSERT_TRUE(pump(std::chrono::seconds(60), [&] { return !out->peer_not_reading(); }))
            << c.name;
        EXPECT_FALSE(out->peer_not_reading()) << c.name;
        out->stop();
    }
}

} // namespace
} // namespace zorvi::audio
