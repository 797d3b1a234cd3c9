#include "support/icecast.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvi::test {
namespace {

using namespace std::chrono_literals;

bool accepts_tcp(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

TEST(IcecastPeer, ServesAPushedMountAndStopsByPid) {
    TempDir dir;
    IcecastPeer server(dir.path());
    auto started = server.start();
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_TRUE(accepts_tcp(server.port()));
    EXPECT_TRUE(accepts_tcp(server.shoutcast_port())); // the <shoutcast-mount> source socket

    auto idle = server.sources();
    ASSERT_TRUE(idle) << idle.error().text() << "\n" << server.status_json().value_or("");
    EXPECT_TRUE(idle->empty());

    ChildProcess source;
    std::string error;
    ASSERT_TRUE(source.start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re",
                              "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3",
                              "-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg",
                              "-f", "mp3", server.source_url("/probe.mp3")},
                             dir.path(), {}, &error))
        << error;
    // hang bound: the mount appears once ffmpeg has started and connected.
    ASSERT_TRUE(server.wait_for_mount("/probe.mp3", 60s)) << server.status_json().value_or("");
    auto list = server.sources();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].field("listenurl"),
              "http://127.0.0.1:" + std::to_string(server.port()) + "/probe.mp3");
    EXPECT_EQ((*list)[0].field("server_type"), "audio/mpeg");

    // hang bound: ffmpeg sends 3 s of audio at its real pace, then ends.
    EXPECT_EQ(source.wait(60s), 0) << source.stderr_text();
    pid_t pid = server.pid();
    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_NE(kill(pid, 0), 0); // gone, not just detached
    EXPECT_FALSE(accepts_tcp(server.port()));
}

} // namespace
} // namespace zorvi::test
