// Address hygiene of the POST helper: what log lines show, and schemes it refuses to touch.
#include "platform/http/http_post.hpp"

#include <gtest/gtest.h>

namespace zorvi::platform::http {
namespace {

TEST(HttpPost, StripUserinfoKeepsEverythingButTheCredentials) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://u:pw@127.0.0.1:18081/p", "http://127.0.0.1:18081/p"},
        {"https://user@h/x?q=a@b", "https://h/x?q=a@b"},
        {"http://h/p@q", "http://h/p@q"},
        {"http://a@b:c@h", "http://h"},
        {"http://h", "http://h"},
        {"", ""},
    };
    for (const auto &[in, want] : cases)
        EXPECT_EQ(strip_userinfo(in), want) << in;
}

TEST(HttpPost, OtherSchemesMakeNoRequest) {
    for (const char *url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        auto sent = post(url, "application/json", "{}", std::chrono::milliseconds(2000));
        EXPECT_FALSE(sent) << url;
    }
}

} // namespace
} // namespace zorvi::platform::http
