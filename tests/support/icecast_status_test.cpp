/*
 * Feeds fixed texts to parse_icecast_status() and compares the mounts in order. No server is
 * needed, but jq is.
 */
#include "support/icecast.hpp"

#include <gtest/gtest.h>

namespace zorvi::test {
namespace {

// icecast writes "source" as an object for one mount and as a list for several.
TEST(IcecastStatus, AcceptsOneObjectAListOrNoSource) {
    struct Case {
        const char *what;
        const char *json;
        std::vector<std::string> mounts;
    } cases[] = {
        {"none", R"({"icestats":{"admin":"a","host":"127.0.0.1"}})", {}},
        {"one",
         R"({"icestats":{"source":{"listenurl":"http://127.0.0.1:8000/a.mp3","listeners":2,"title":"Tab\there"}}})",
         {"/a.mp3"}},
        {"several",
         R"({"icestats":{"source":[{"listenurl":"http://127.0.0.1:8000/a.mp3","listeners":0},{"listenurl":"http://127.0.0.1:8000/b.ogg","listeners":1}]}})",
         {"/a.mp3", "/b.ogg"}},
    };
    for (const auto &c : cases) {
        auto parsed = parse_icecast_status(c.json);
        ASSERT_TRUE(parsed) << c.what << ": " << parsed.error().text();
        std::vector<std::string> mounts;
        for (const auto &s : *parsed)
            mounts.push_back(s.mount);
        EXPECT_EQ(mounts, c.mounts) << c.what;
    }
    // Index 1 is the "one" row, so reordering the table breaks this. The number 2 comes back as
    // text, and the tab in the title as a space.
    auto one = parse_icecast_status(cases[1].json).value();
    EXPECT_EQ(one[0].field("listeners"), "2");
    EXPECT_EQ(one[0].field("title"), "Tab here");
    // Must be an error and not an empty list, because sources() asks again only on an error.
    EXPECT_FALSE(parse_icecast_status("<html>not json"));
}

} // namespace
} // namespace zorvi::test
