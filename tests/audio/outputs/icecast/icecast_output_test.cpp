/*
 * Runs IcecastOutput against a scripted loopback server and compares the bytes it sends, the
 * errors it returns and the lines it logs with fixed text. A test builds its settings with
 * settings_for, gives the server its replies in the order in which connections arrive, drives the
 * output, and then reads back the request heads or the stream body the server recorded. Where a
 * connection is expected, wait_done() comes before that reading, because the server works
 * alongside the test. The cases cover the source handshake with its fallback from PUT to SOURCE,
 * streaming, a lost or refused connection, header cleaning, mount checks and title updates.
 */
#include "audio/outputs/icecast/icecast_output.hpp"

#include "audio/outputs/fake_stream_server.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace zorvi::audio {
namespace {

using test::FakeStreamServer;
using After = FakeStreamServer::After;
using std::chrono::milliseconds;

// The defaults the output factory gives an Icecast output.
IcecastSettings settings_for(uint16_t port, std::string mount = "/live.mp3") {
    // The values here and the literal in put_request describe the same source, so a change to one
    // needs the same change in the other. No username is set.
    IcecastSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.mount = std::move(mount);
    s.password = "srcpw";
    s.content_type = "audio/mpeg";
    s.stream_name = "zorvi";
    s.stream_description = "";
    s.stream_genre = "misc";
    s.bitrate_kbps = 128;
    return s;
}

// The whole request head, compared byte for byte, so header order, the empty ice-description and
// the User-Agent version all count. Only the method and the port vary: the SOURCE attempt must
// carry the same headers as the PUT.
std::string put_request(uint16_t port, std::string_view method = "PUT") {
    return fmt::format("{} /live.mp3 HTTP/1.0\r\nHost: 127.0.0.1:{}\r\nAuthorization: Basic "
                       "c291cmNlOnNyY3B3\r\nUser-Agent: zorvi-desktop/0.21.1\r\nContent-Type: "
                       "audio/mpeg\r\nice-public: 0\r\nice-name: zorvi\r\nice-description: "
                       "\r\nice-genre: misc\r\nice-bitrate: 128\r\nice-channels: 2\r\n"
                       "ice-samplerate: 48000\r\nice-audio-info: "
                       "ice-samplerate=48000;ice-bitrate=128;bitrate=128;ice-channels=2\r\n\r\n",
                       method, port);
}

struct IcecastOutputRecorded {
    std::vector<milliseconds> sleeps;
    // The pause is noted and returns at once, so a test can check its length without waiting for
    // it. The callable keeps a pointer to this struct, which is why the tests declare the recorder
    // before the output that uses it.
    IcecastOutput::Sleep sleep() {
        return [this](milliseconds d) { sleeps.push_back(d); };
    }
};

TEST(icecast_output, handshake_follows_the_server_reply) {
    struct Case {
        const char *name;
        std::vector<FakeStreamServer::Script> scripts;
        std::optional<std::string> error; // none: success
        // One entry for each connection expected, in order, so its size is also the number of
        // requests the server must see.
        std::vector<std::string> methods;
    };
    const std::string ok = "HTTP/1.0 200 OK\r\n\r\n";
    // A 400 or a 405 to PUT leads to a second try with SOURCE, while 401, 201 and an ICY line end
    // the handshake after one request. An interim 100 is passed over even when the final 200
    // arrives in the same reply.
    const Case cases[] = {
        {"200 on PUT", {{ok, After::KeepReading}}, std::nullopt, {"PUT"}},
        {"interim 100 is skipped",
         {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nServer: x\r\n\r\n",
           After::KeepReading}},
         std::nullopt,
         {"PUT"}},
        {"405 falls back to SOURCE",
         {{"HTTP/1.0 405 Method Not Allowed\r\n\r\n"}, {ok, After::KeepReading}},
         std::nullopt,
         {"PUT", "SOURCE"}},
        {"400 then no reply to SOURCE",
         {{"HTTP/1.1 400 Bad Request\r\n\r\n"}, {""}},
         "Server closed connection without response (handshake rejected)",
         {"PUT", "SOURCE"}},
        {"SOURCE refused too",
         {{"HTTP/1.0 405 Method Not Allowed\r\n\r\n"}, {"HTTP/1.0 403 Forbidden\r\n\r\n"}},
         "Icecast rejected source: HTTP/1.0 403 Forbidden",
         {"PUT", "SOURCE"}},
        {"wrong password",
         {{"HTTP/1.0 401 Authentication Required\r\n\r\n"}},
         "Icecast rejected source: HTTP/1.0 401 Authentication Required",
         {"PUT"}},
        {"ICY reply", {{"ICY 200 OK\r\n\r\n"}}, "Icecast rejected source: ICY 200 OK", {"PUT"}},
        {"201 is not 200",
         {{"HTTP/1.1 201 Created\r\n\r\n"}},
         "Icecast rejected source: HTTP/1.1 201 Created",
         {"PUT"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeStreamServer server(c.scripts);
        IcecastOutputRecorded rec;
        IcecastOutput out(settings_for(server.port()), rec.sleep());
        auto started = out.start();
        if (c.error) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().text(), *c.error);
        } else {
            ASSERT_TRUE(started) << started.error().text();
        }
        // Stopping is done after a failed start too, and before the wait for the server.
        out.stop();
        ASSERT_TRUE(server.wait_done(c.methods.size()));
        auto heads = server.heads();
        // The loop below uses one index for both lists, so a difference in size has to end the
        // test here.
        ASSERT_EQ(heads.size(), c.methods.size());
        for (size_t i = 0; i < heads.size(); ++i)
            EXPECT_EQ(heads[i], put_request(server.port(), c.methods[i]));
        // Two methods mean the fallback ran, which costs exactly one pause of 150 ms; a handshake
        // settled by PUT alone records no pause.
        bool fell_back = c.methods.size() == 2;
        EXPECT_EQ(rec.sleeps, fell_back ? std::vector<milliseconds>{milliseconds(150)}
                                        : std::vector<milliseconds>{});
    }
}

// A server that accepts the PUT but says nothing is treated like one that rejects the method. With
// no status line to quote, the parentheses in the log message stay empty.
TEST(icecast_output, silence_to_put_falls_back_after_the_reply_timeout) {
    log::CaptureSink logs;
    FakeStreamServer server({{"", After::Silent}, {"HTTP/1.0 200 OK\r\n\r\n", After::KeepReading}});
    IcecastOutputRecorded rec;
    IcecastOutput out(settings_for(server.port()), rec.sleep());
    ASSERT_TRUE(out.start());
    out.stop();
    ASSERT_TRUE(server.wait_done(2));
    EXPECT_TRUE(server.heads()[1].starts_with("SOURCE /live.mp3 HTTP/1.0\r\n"));
    EXPECT_TRUE(logs.contains(
        log::Level::Info, "[icecast] PUT method rejected (); attempting legacy SOURCE handshake",
        "app_lib::audio::outputs::icecast::output"));
}

TEST(icecast_output, streams_packet_bytes_after_the_head_and_logs_the_session) {
    log::CaptureSink logs;
    // Bytes after the reply head stay unread in the socket; they do not disturb the stream.
    FakeStreamServer server({{"HTTP/1.0 200 OK\r\n\r\nstray", After::KeepReading}});
    IcecastOutput out(settings_for(server.port()));
    const uint8_t early[] = {9};
    EXPECT_TRUE(out.write_encoded(early)); // not connected: nothing sent
    ASSERT_TRUE(out.start());
    // Larger than the writes around it and made of another letter, so a lost, repeated or
    // reordered part would show in the body comparison. The body must also lack the byte written
    // before start() and the last small write after stop().
    std::vector<uint8_t> big(20000, 'x');
    const uint8_t small[] = {'a', 'b', 'c'};
    ASSERT_TRUE(out.write_encoded(small));
    ASSERT_TRUE(out.write_encoded(big));
    ASSERT_TRUE(out.write_encoded(small));
    out.stop();
    EXPECT_TRUE(out.write_encoded(small)); // stopped: nothing sent
    ASSERT_TRUE(server.wait_done(1));
    EXPECT_EQ(server.body(0), "abc" + std::string(20000, 'x') + "abc");
    auto id = fmt::format("icecast://127.0.0.1:{}/live.mp3", server.port());
    EXPECT_EQ(out.output_id(), id);
    EXPECT_TRUE(
        logs.contains(log::Level::Info,
                      fmt::format("[icecast] connected to 127.0.0.1:{}/live.mp3", server.port())));
    EXPECT_TRUE(logs.contains(log::Level::Info, "[icecast] disconnected from " + id));
}

TEST(icecast_output, a_closed_server_is_seen_before_the_next_write) {
    FakeStreamServer server({{"HTTP/1.0 200 OK\r\n\r\n", After::Close}});
    IcecastOutput out(settings_for(server.port()));
    ASSERT_TRUE(out.start());
    ASSERT_TRUE(server.wait_done(1));
    const uint8_t byte[] = {1};
    // Starts out as success, which lets the loop make its first write; the loop then ends at the
    // first error.
    Result<void> written;
    // hang bound: tries of 2 ms: the server has closed, the next peek sees it.
    for (int i = 0; i < 30000 && written; ++i) {
        written = out.write_encoded(byte);
        std::this_thread::sleep_for(milliseconds(2));
    }
    ASSERT_FALSE(written);
    // The peek sees the close; a write that raced it may see the reset instead.
    EXPECT_TRUE(written.error().text() == "Server closed connection (EOF)" ||
                written.error().text().find("(os error") != std::string::npos)
        << written.error().text();
    out.stop();
}

TEST(icecast_output, header_values_are_cleaned_and_cut_by_characters) {
    FakeStreamServer server({{"HTTP/1.0 200 OK\r\n\r\n", After::KeepReading}});
    // The blanks around the mount are trimmed and the missing slash is added, giving /stream.mp3
    // in the request line.
    auto s = settings_for(server.port(), "  stream.mp3 ");
    std::string description;
    // Each round adds three bytes but two characters, 3000 bytes in all. The limit of 1024
    // characters keeps 512 rounds, which is the 1536 bytes expected below; a cut by bytes would
    // keep fewer.
    for (int i = 0; i < 1000; ++i)
        description += "\xC3\xBC-"; // 2000 characters
    s.stream_description = description;
    // Only the line break is removed, so the rest stays inside the genre's value and cannot become
    // a header of its own.
    s.stream_genre = "rock\r\nX-Evil: 1";
    s.stream_name = std::string(300, 'n');
    s.username = "dj";
    // An empty password still yields an Authorization header, with nothing after the colon.
    s.password = "";
    s.is_public = true;
    IcecastOutput out(s);
    ASSERT_TRUE(out.start());
    out.stop();
    ASSERT_TRUE(server.wait_done(1));
    std::string head = server.heads()[0];
    EXPECT_TRUE(head.starts_with("PUT /stream.mp3 HTTP/1.0\r\n")) << head;
    EXPECT_NE(head.find("\r\nAuthorization: Basic ZGo6\r\n"), std::string::npos); // "dj:"
    EXPECT_NE(head.find("\r\nice-description: " + description.substr(0, 1536) + "\r\n"),
              std::string::npos);
    EXPECT_NE(head.find("\r\nice-genre: rockX-Evil: 1\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nice-name: " + std::string(256, 'n') + "\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nice-public: 1\r\n"), std::string::npos);
}

TEST(icecast_output, bad_mounts_fail_before_any_connection) {
    struct Case {
        const char *mount;
        const char *error;
    };
    // Blanks around a mount are trimmed, but a line break at its end is an error, and so is a
    // blank inside it.
    const Case cases[] = {
        {"/live\r\n", "Invalid mount path: newline characters forbidden"},
        {"/a/../b", "Invalid mount path: traversal sequence '..' forbidden"},
        {"/live stream", "Invalid mount path: only alphanumeric, '/', '.', '_', '-' allowed"},
    };
    // No replies are scripted, since no connection may arrive; the empty list of heads at the end
    // proves that the mount is checked first.
    FakeStreamServer server({});
    for (auto c : cases) {
        IcecastOutput out(settings_for(server.port(), c.mount));
        auto started = out.start();
        ASSERT_FALSE(started) << c.mount;
        EXPECT_EQ(started.error().text(), c.error);
        // A title update makes the same mount check with the same text, although the output never
        // started.
        auto meta = out.update_metadata("t", "a");
        ASSERT_FALSE(meta);
        EXPECT_EQ(meta.error().text(), c.error);
    }
    EXPECT_TRUE(server.heads().empty());
}

TEST(icecast_output, refused_connection_keeps_the_system_text) {
    // Nothing listens on this port, so the connect is refused at once; 111 is the Linux number for
    // that error.
    uint16_t port = test::unused_port();
    IcecastOutput out(settings_for(port));
    auto started = out.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(
        started.error().text(),
        fmt::format("connect to 127.0.0.1:{} failed: Connection refused (os error 111)", port));
}

TEST(icecast_output, metadata_update_sends_an_encoded_admin_request) {
    struct Case {
        const char *mount;
        const char *title;
        const char *artist;
        const char *request_line;
    };
    // Artist and title are joined by " - " only when both are present: "A B" and "C&D" become "A B
    // - C&D", sent as A%20B%20-%20C%26D. In the mount the leading slash stays as it is, or is
    // added, while a later one becomes %2F.
    const Case cases[] = {
        {"/live/main.mp3", "C&D", "A B",
         "GET /admin/metadata?mount=/live%2Fmain.mp3&mode=updinfo&song=A%20B%20-%20C%26D HTTP/1.0"},
        {"live.mp3", "Song", "",
         "GET /admin/metadata?mount=/live.mp3&mode=updinfo&song=Song HTTP/1.0"},
        {"/live.mp3", "", "Solo",
         "GET /admin/metadata?mount=/live.mp3&mode=updinfo&song=Solo HTTP/1.0"},
        {"/live.mp3", "", "", "GET /admin/metadata?mount=/live.mp3&mode=updinfo&song= HTTP/1.0"},
    };
    for (auto c : cases) {
        FakeStreamServer server({{""}});
        IcecastOutput out(settings_for(server.port(), c.mount));
        // There is no start() before this: the update opens a connection of its own, and it
        // succeeds although the server's reply is empty.
        ASSERT_TRUE(out.update_metadata(c.title, c.artist));
        ASSERT_TRUE(server.wait_done(1));
        EXPECT_EQ(server.heads()[0], fmt::format("{}\r\nHost: 127.0.0.1:{}\r\nAuthorization: Basic "
                                                 "c291cmNlOnNyY3B3\r\n\r\n",
                                                 c.request_line, server.port()));
    }
}

TEST(icecast_output, identifier_uses_the_mount_as_configured) {
    // The identifier joins host, port and mount as they stand, so a mount without its slash runs
    // into the port, as in 8000live. Requests, in contrast, get the slash added.
    IcecastSettings s = settings_for(8000, "live");
    s.host = "localhost";
    EXPECT_EQ(IcecastOutput(s).output_id(), "icecast://localhost:8000live");
    IcecastOutput out(s);
    // This output takes encoded packets only, so raw samples are refused with an error that begins
    // with the identifier, even before any start.
    auto pcm = out.write_pcm(TapBlock{});
    ASSERT_FALSE(pcm);
    EXPECT_EQ(pcm.error().text(), "icecast://localhost:8000live: PCM mode not supported");
}

} // namespace
} // namespace zorvi::audio
