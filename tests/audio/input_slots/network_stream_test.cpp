// The network stream opener's own rules: the format hint, the status texts, the thread name,
// and failures that leave the slot untouched.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "audio/input_slots/network_stream.hpp"
#include "platform/http/http_stream.hpp"

namespace zorvi::audio {
namespace {

TEST(StreamFormatHint, PathExtensionThenContentType) {
    const struct {
        const char *address;
        const char *content_type;
        std::optional<std::string> hint;
    } cases[] = {
        {"http://h/live.aac", "audio/mpeg", "mp3"},
        {"http://h/live.ogg", "", "ogg"},
        {"http://h/live.mp3", "application/ogg", "ogg"},
        {"http://h/live.ogg", "AUDIO/MPEG", "ogg"},
        {"http://h/live", "audio/aacp", "aac"},
        {"http://h/live", "audio/vorbis", "ogg"},
        {"http://h/live", "audio/opus", "opus"},
        {"http://h/live", "audio/flac", "flac"},
        {"http://h/live", "audio/x-mp3", "mp3"},
        {"http://h/live", "text/html", std::nullopt},
        {"http://h/", "", std::nullopt},
        {"http://h", "", std::nullopt},
        {"http://h/.hidden", "", std::nullopt},
        {"http://h/dir.d/stream", "", std::nullopt},
        {"http://h/a.b.flac?x=1.mp3#y.ogg", "", "flac"},
        {"https://u:p@h:8443/x.opus", "", "opus"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.content_type);
        EXPECT_EQ(stream_format_hint(c.address, c.content_type), c.hint);
    }
}

TEST(HttpStatusErrorText, StandardPhrasesOnly) {
    const struct {
        long status;
        const char *text;
    } cases[] = {
        {404, "HTTP error 404 Not Found: Not Found"},
        {500, "HTTP error 500 Internal Server Error: Internal Server Error"},
        {503, "HTTP error 503 Service Unavailable: Service Unavailable"},
        {302, "HTTP error 302 Found: Found"},
        {599, "HTTP error 599: Server Error"},
        {199, "HTTP error 199: Server Error"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(http_status_error_text(c.status), c.text) << c.status;
}

TEST(StreamThreadName, TwelveBytesOnACharacterBoundary) {
    EXPECT_EQ(stream_thread_name("http://127.0.0.1:8000/x"), "stream-http://127.0");
    EXPECT_EQ(stream_thread_name("http://a"), "stream-http://a");
    // "é" takes bytes 12 and 13: the name stops before it.
    EXPECT_EQ(stream_thread_name("http://abcd\xc3\xa9"), "stream-http://abcd");
}

// A loopback port nobody listens on.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(OpenNetworkStreamInput, FailuresLeaveTheSlotUntouched) {
    MicChannel slot;
    auto ring = std::make_shared<platform::FloatRing>(16);
    slot.consumer->ring = ring;
    const std::string refused =
        "http://user:secret@127.0.0.1:" + std::to_string(closed_port()) + "/x.mp3";
    const struct {
        std::string address;
        std::string starts;
    } cases[] = {
        {"ftp://x", "Invalid stream URL: ftp://x"},
        {"HTTP://127.0.0.1/x", "Invalid stream URL: HTTP://127.0.0.1/x"},
        {refused, "Stream connection failed: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        auto r = open_network_stream_input(c.address, slot, 48000);
        ASSERT_FALSE(r);
        const std::string text = r.error().fmt();
        EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_EQ(slot.consumer->ring, ring);
        EXPECT_FALSE(slot.active->load());
        EXPECT_FALSE(slot.is_stream->load());
        EXPECT_FALSE(slot.priming->load());
    }
}

TEST(ReasonPhrase, KnownAndUnknownCodes) {
    EXPECT_EQ(platform::http::reason_phrase(200), "OK");
    EXPECT_EQ(platform::http::reason_phrase(404), "Not Found");
    EXPECT_EQ(platform::http::reason_phrase(599), "");
}

} // namespace
} // namespace zorvi::audio
