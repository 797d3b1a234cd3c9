#include "audio/outputs/stream_server.hpp"

#include "audio/outputs/fake_stream_server.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace zorvi::audio
