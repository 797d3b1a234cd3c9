#include "support/icecast.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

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
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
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
    ASSERT_TRUE(source.start(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=44100:duration=3", "-c:a", "libmp3lame", "-b:a", "128k",
         "-content_type", "audio/mpeg", "-f", "mp3", server.source_url("/probe.mp3")},
        dir.path(), {}, &error))
        << error;
    // The source lasts 3 s, which a busy machine can spend between two status requests: the
    // fields are read from the status that first lists the mount.
    std::optional<std::vector<IcecastSource>> list;
    // hang bound: the mount appears once ffmpeg has started and connected.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!list && std::chrono::steady_clock::now() < deadline) {
        auto now = server.sources();
        if (now && std::any_of(now->begin(), now->end(),
                               [](const IcecastSource &s) { return s.mount == "/probe.mp3"; }))
            list = std::move(*now);
        else
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(list) << server.status_json().value_or("");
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
