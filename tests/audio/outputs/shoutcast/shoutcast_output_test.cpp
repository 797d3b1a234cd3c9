// The Shoutcast source client against a scripted server: the password line, the reply table,
// the header block, titles through the admin page, and what a failed start leaves.
#include "audio/outputs/shoutcast/shoutcast_output.hpp"

#include "audio/outputs/fake_stream_server.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace zorvi::audio {
namespace {

using test::FakeStreamServer;
using ShoutcastOutputAfter = FakeStreamServer::After;

// Genre, address, public flag and bitrate keep the defaults of ShoutcastConfig, and kIcy spells
// those out. A change to the defaults must be made there too.
ShoutcastConfig config_for(uint16_t port) {
    ShoutcastConfig c;
    c.host = "127.0.0.1";
    c.port = port;
    c.password = "pw";
    c.stream_name = "Studio";
    return c;
}

// A server that reads the password line, answers `reply`, then records the rest.
FakeStreamServer::Script source(std::string reply,
                                ShoutcastOutputAfter after = ShoutcastOutputAfter::KeepReading) {
    // The last field ends the recorded head at the first line break, so heads() holds just the
    // password line, and what follows, header block and audio, lands in body().
    return {std::move(reply), after, "\r\n"};
}

// The header block sent for config_for's settings. Its closing blank line ends the headers, and
// the audio bytes follow directly after it.
const std::string kIcy =
    "icy-name:Studio\r\nicy-genre:misc\r\nicy-url:http://localhost\r\nicy-pub:0\r\nicy-br:128\r\n"
    "\r\n";

TEST(ShoutcastOutput, StreamIdNumber) {
    // Leading slashes are skipped and the text up to the next slash must be a whole number that
    // fits 32 bits; otherwise the result is 1. So "//7/" gives 7 and "12abc" gives 1, while
    // 4294967296, one past the largest value, also gives 1. A plain "0" is kept as 0.
    const std::pair<const char *, uint32_t> cases[] = {
        {"/2", 2},
        {"3/x", 3},
        {"/stream.mp3", 1},
        {"0", 0},
        {"", 1},
        {"//7/", 7},
        {"+4", 4},
        {"-1", 1},
        {"4294967296", 1},
        {"4294967295", 4294967295u},
        {"12abc", 1},
        {"+", 1},
    };
    for (const auto &[id, want] : cases)
        EXPECT_EQ(shoutcast_stream_number(id), want) << id;
}

TEST(ShoutcastOutput, PasswordLine) {
    struct Case {
        std::optional<std::string> user;
        uint32_t stream;
        std::string want;
    };
    // The stream number is added only above 1, so 0 and 1 give the same line. The user is trimmed,
    // and a blank one or "source" is left out: " dj " on stream 2 gives "dj:pw,2", but "source" on
    // stream 5 gives "pw,5".
    const Case cases[] = {
        {std::nullopt, 1, "pw\r\n"}, {std::nullopt, 0, "pw\r\n"}, {std::nullopt, 2, "pw,2\r\n"},
        {"dj", 1, "dj:pw\r\n"},      {" dj ", 2, "dj:pw,2\r\n"},  {"source", 1, "pw\r\n"},
        {"source", 5, "pw,5\r\n"},   {"  ", 3, "pw,3\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shoutcast_password_line(c.user, "pw", c.stream), c.want)
            << c.user.value_or("<none>") << " " << c.stream;
}

TEST(ShoutcastOutput, ReplyLineDecidesTheStart) {
    struct Case {
        const char *name;
        std::string reply;
        std::optional<std::string> error; // none: accepted
    };
    const std::string hint = "Server replied with HTTP response 'HTTP/1.0 400 Bad Request'. If "
                             "this is an Icecast server, configure it as Icecast 2.";
    // Replies starting with OK are accepted, even when no capability lines follow, so start must
    // not wait for those without end. The invalid password text is matched by exact case, which is
    // why the lower-case form gets the general message. "HTTP" lacks the slash of the "HTTP/"
    // prefix and is treated as ordinary text.
    const Case cases[] = {
        {"OK", "OK\r\n", std::nullopt},
        {"OK2 with capability lines", "OK2\r\nicy-caps:11\r\n\r\n", std::nullopt},
        {"OK2 then silence", "OK2\r\n", std::nullopt},
        {"other OK text", "OK computer\r\n", std::nullopt},
        {"closed without a line", "",
         "Shoutcast server closed connection without response (check "
         "host and port)"},
        {"invalid password", "Invalid Password\r\n",
         "Shoutcast authentication failed: Invalid Password"},
        {"lower-case invalid password", "invalid password\r\n",
         "Shoutcast rejected authentication: invalid password"},
        {"two characters", "NO\r\n", "Shoutcast rejected authentication: NO"},
        {"HTTP reply", "HTTP/1.0 400 Bad Request\r\n", hint},
        {"too short for HTTP/", "HTTP\r\n", "Shoutcast rejected authentication: HTTP"},
        {"anything else", "go away\r\n", "Shoutcast rejected authentication: go away"},
    };
    for (const auto &c : cases) {
        // An accepted connection has to stay open so that the server can record the headers and
        // audio; a refused one is closed right after the reply.
        const ShoutcastOutputAfter after =
            c.error ? ShoutcastOutputAfter::Close : ShoutcastOutputAfter::KeepReading;
        FakeStreamServer server({source(c.reply, after)});
        ShoutcastOutput out(config_for(server.port()));
        auto started = out.start();
        if (c.error) {
            ASSERT_FALSE(started) << c.name;
            EXPECT_EQ(started.error().text(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(started) << c.name << ": " << started.error().text();
            const uint8_t bytes[] = {'m', 'p', '3'};
            EXPECT_TRUE(out.write_encoded(bytes)) << c.name;
        }
        // Stop comes before the wait because a server that keeps reading finishes only once the
        // client has closed. It is also called after a failed start, where it must do no harm.
        out.stop();
        ASSERT_TRUE(server.wait_done(1)) << c.name;
        // The password line goes out before any reply is read, so it is recorded in the refused
        // cases too.
        EXPECT_EQ(server.heads(), std::vector<std::string>{"pw\r\n"}) << c.name;
        if (!c.error) {
            EXPECT_EQ(server.body(0), kIcy + "mp3") << c.name;
        }
    }
}

TEST(ShoutcastOutput, HeaderBlockIsCleanedAndFilled) {
    FakeStreamServer server({source("OK2\r\nicy-caps:11\r\n\r\n")});
    ShoutcastConfig c = config_for(server.port());
    c.stream_id = "/2";
    c.username = "dj";
    // The password line carries the trimmed password, as the expected head "dj:pw,2" shows, unlike
    // the admin page request, which keeps the spaces.
    c.password = " pw ";
    // Line breaks inside a value are removed, not just trimmed at the ends; left in, they would
    // end the header early and start a new line in the block.
    c.stream_name = "  Stu\r\ndio ";
    c.genre = "Ro\r\nck" + std::string(300, 'g');
    c.url = " ";
    c.bitrate_kbps = 192;
    c.is_public = true;
    ShoutcastOutput out(c);
    EXPECT_EQ(out.output_id(), fmt::format("shoutcast://127.0.0.1:{}/2", server.port()));
    ASSERT_TRUE(out.start());
    out.stop();
    ASSERT_TRUE(server.wait_done(1));
    EXPECT_EQ(server.heads(), std::vector<std::string>{"dj:pw,2\r\n"});
    // The genre is cleaned first and cut to 256 characters after that: "Rock" is 4, the 300 g's
    // make it 304, and 252 of them remain.
    const std::string genre = "Rock" + std::string(252, 'g');
    EXPECT_EQ(server.body(0),
              "icy-name:Studio\r\nicy-genre:" + genre +
                  "\r\nicy-url:http://localhost\r\nicy-pub:1\r\nicy-br:192\r\n\r\n");
}

TEST(ShoutcastOutput, BlankStreamNameFailsBeforeConnecting) {
    // Nothing listens on this port, so a start that tried to connect first would report a
    // different error. The name is empty once cleaned and, unlike genre and address, has no
    // default to fall back on.
    ShoutcastConfig c = config_for(test::unused_port());
    c.stream_name = " \r\n ";
    ShoutcastOutput out(c);
    auto started = out.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(),
              "Shoutcast requires a non-empty Stream Name (icy-name header)");
}

TEST(ShoutcastOutput, FailedStartKeepsTheStreamingConnection) {
    log::CaptureSink logs;
    // One script for each connection: the first start streams, the second is refused.
    FakeStreamServer server({source("OK\r\n"), source("", ShoutcastOutputAfter::Close)});
    ShoutcastOutput out(config_for(server.port()));
    ASSERT_TRUE(out.start());
    EXPECT_TRUE(logs.contains(
        log::Level::Info,
        fmt::format("[shoutcast] connected to 127.0.0.1:{} (stream 1)", server.port())));
    // The scripted server is busy with the first connection, so the second start meets a
    // server that accepts and says nothing.
    auto again = out.start();
    ASSERT_FALSE(again);
    // A server that stays silent is reported with the same text as one that closes without a line.
    EXPECT_EQ(again.error().text(),
              "Shoutcast server closed connection without response (check host and port)");
    // These bytes must travel on the first connection. The body check below expects them right
    // after a single header block, which shows that the failed start neither replaced the
    // connection nor sent the headers again.
    const uint8_t bytes[] = {'a', 'b'};
    EXPECT_TRUE(out.write_encoded(bytes));
    out.stop();
    ASSERT_TRUE(server.wait_done(2));
    EXPECT_EQ(server.body(0), kIcy + "ab");
    EXPECT_TRUE(logs.contains(
        log::Level::Info,
        fmt::format("[shoutcast] disconnected from shoutcast://127.0.0.1:{}/1", server.port())));
}

TEST(ShoutcastOutput, TitlesGoToTheAdminPageUnread) {
    struct Case {
        std::string title, artist, stream_id, song_query;
    };
    // The song is "artist - title", percent-encoded, so the slash in "A/B" becomes %2F while the
    // dots stay. With an empty title the separator goes as well, and with both empty the request
    // is still sent, with an empty song.
    const Case cases[] = {
        {"C.D.", "A/B", "/2", "A%2FB%20-%20C.D."},
        {"", "X", "1", "X"},
        {"", "", "0", ""},
    };
    for (const auto &c : cases) {
        // The server never answers: the request must not wait for a reply.
        FakeStreamServer server({{"", ShoutcastOutputAfter::Silent}});
        ShoutcastConfig cfg = config_for(server.port());
        // Spaces and the ampersand must reach the server encoded, as a bare ampersand would end
        // the pass parameter early.
        cfg.password = " p&w ";
        cfg.stream_id = c.stream_id;
        ShoutcastOutput out(cfg);
        // No start is needed: the title request opens a connection of its own.
        ASSERT_TRUE(out.update_metadata(c.title, c.artist)) << c.song_query;
        ASSERT_TRUE(server.wait_done(1));
        EXPECT_EQ(server.heads(),
                  std::vector<std::string>{fmt::format(
                      "GET /admin.cgi?mode=updinfo&pass=%20p%26w%20&song={}&sid={} HTTP/1.0\r\n"
                      "Host: 127.0.0.1:{}\r\nUser-Agent: Mozilla/5.0 (zorvi Studio)\r\n\r\n",
                      c.song_query, shoutcast_stream_number(c.stream_id), server.port())})
            << c.song_query;
    }
}

TEST(ShoutcastOutput, LongReplyLineIsCutAt1025Bytes) {
    auto listener = test::listen_loopback(1);
    ASSERT_GE(listener.fd, 0);
    std::thread peer([fd = listener.fd] {
        int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        const std::string line(2000, 'x');
        ::send(client, line.data(), line.size(), MSG_NOSIGNAL);
        // Blocking here keeps the connection open, so the client's second read ends through the
        // quiet period and not because the peer has closed.
        char buf[16];
        ::recv(client, buf, sizeof buf, 0); // until the client closes
        ::close(client);
    });
    auto stream =
        // hang bound: a connect to a local listener.
        platform::net::tcp_connect_timeout("127.0.0.1", listener.port, std::chrono::seconds(60));
    ASSERT_TRUE(stream);
    // hang bound: the peer sends its line right after the accept.
    auto first = read_line_timeout(*stream, std::chrono::seconds(60));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, std::string(1025, 'x'));
    // The rest stays in the socket for the next read.
    // hang bound: not a bound, the quiet after which a line without its end is given back; the rest
    // is already in the socket.
    auto second = read_line_timeout(*stream, std::chrono::milliseconds(200));
    ASSERT_TRUE(second);
    // 2000 sent less the 1025 already returned leaves 975, so the first read took nothing from the
    // socket beyond what it gave back.
    EXPECT_EQ(*second, std::string(975, 'x'));
    // Close before the join: the peer thread is waiting in recv for this, and the other order
    // would hang the test.
    stream->close();
    peer.join();
    ::close(listener.fd);
}

} // namespace
} // namespace zorvi::audio
