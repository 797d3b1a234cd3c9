// The GET helper touches nothing but https: a file, a plain-http or another scheme's address
// fails inside libcurl without a request.
#include "platform/http/http_get.hpp"

#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace zorvi::platform::http {
namespace {

TEST(HttpGet, OnlyHttpsIsFetched) {
    test::TempDir dir("zorvi-get");
    auto file = dir.write_file("secret", "not to be read");
    GetOptions options;
    options.max_bytes = 1024;
    options.connect_limit = std::chrono::milliseconds(2000);
    for (std::string url : {"file://" + file.string(), std::string("http://127.0.0.1:1/x"),
                            std::string("ftp://127.0.0.1:1/x")}) {
        auto text = get_text(url, options);
        ASSERT_FALSE(text) << url;
        EXPECT_EQ(text.error().kind, GetError::Kind::Failed) << url;
        EXPECT_NE(text.error().text.find("protocol"), std::string::npos)
            << url << ": " << text.error().text;
    }
}

} // namespace
} // namespace zorvi::platform::http
