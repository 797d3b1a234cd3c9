#include "platform/file_manager/file_manager.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorvi::platform::file_manager {
namespace {

struct UriCase {
    const char *name;
    std::string path;
    std::string uri;
};

TEST(FileUri, KeepsOnlyUnreservedBytesAndSlashes) {
    // Escapes are per byte, not per character: the two bytes C3 BC become %C3%BC, and a lone FF,
    // which is not valid UTF-8, still becomes %FF.
    const UriCase cases[] = {
        {"plain", "/home/a/Music/Zorvi/Recordings", "file:///home/a/Music/Zorvi/Recordings"},
        {"unreserved marks", "/a-b.c_d~e", "file:///a-b.c_d~e"},
        {"space and shell marks", "/x y;touch /p", "file:///x%20y%3Btouch%20/p"},
        {"quotes, dollar, backtick", "/'\"$`", "file:///%27%22%24%60"},
        {"percent itself", "/100%", "file:///100%25"},
        {"uri delimiters", "/a?b#c&d=e+f:g@h", "file:///a%3Fb%23c%26d%3De%2Bf%3Ag%40h"},
        {"utf-8 bytes upper-case hex", "/M\xc3\xbcsik", "file:///M%C3%BCsik"},
        {"control and high bytes", std::string("/\x01\n\x7f\xff", 5), "file:///%01%0A%7F%FF"},
        {"backslash is a name byte", "/a\\b", "file:///a%5Cb"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(file_uri(c.path), c.uri) << c.name;
}

} // namespace
} // namespace zorvi::platform::file_manager
