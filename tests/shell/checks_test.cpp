/*
 * Feeds literal strings to the helpers that judge a request (host, origin, cache tag, bearer
 * token, percent-encoding) and to the event name check, and compares each answer. The calls share
 * no state and need no server, so the cases can be reordered or extended freely. Many refused
 * inputs differ from an accepted one by a single detail, which pins the comparisons down as exact.
 */
#include "shell/checks.hpp"

#include <gtest/gtest.h>

namespace zorvi::shell {
namespace {

TEST(RequestChecks, HostMustNameTheStudioItself) {
    struct Case {
        const char *host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:47810", true},     {"localhost:47810", true},
        {"127.0.0.1", false},          {"localhost:47811", false},
        {"127.0.0.1:478100", false},   {"LOCALHOST:47810", false},
        {"evil.example:47810", false}, {"127.0.0.1:47810 ", false},
        {"[::1]:47810", false},        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host_allowed(c.host, 47810), c.allowed) << c.host;
}

// The header is read as a list of quoted tags, and a W/ prefix does not prevent a match. "*"
// matches a file that has a tag but not an empty tag.
TEST(RequestChecks, IfNoneMatchNamesTheFilesTag) {
    struct Case {
        const char *header;
        const char *etag;
        bool fresh;
    } cases[] = {
        {R"("abc")", R"("abc")", true},   {R"("x", "abc")", R"("abc")", true},
        {R"(W/"abc")", R"("abc")", true}, {"*", R"("abc")", true},
        {R"("abcd")", R"("abc")", false}, {R"(abc)", R"("abc")", false},
        {"", R"("abc")", false},          {"*", "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(etag_matches(c.header, c.etag), c.fresh) << c.header;
}

// Scheme, host and port must all agree, and even a trailing slash is refused. "null" is what
// browsers send for an opaque origin.
TEST(RequestChecks, OriginMustBeTheStudiosOwn) {
    struct Case {
        const char *origin;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:47810", true},
        {"http://localhost:47810", true},
        {"https://127.0.0.1:47810", false},
        {"http://localhost:47810/", false},
        {"http://evil.example", false},
        {"null", false},
        {"http://localhost.evil.example:47810", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(origin_allowed(c.origin, 47810), c.allowed) << c.origin;
}

TEST(RequestChecks, TokenComparison) {
    std::string token(64, 'a');
    EXPECT_TRUE(token_equal(token, token));
    // Differs only in the last of 64 characters, so a comparison that stops early would miss it.
    // The 63-character, empty and 65-character values below catch one that looks only at the
    // shared length.
    std::string last = token;
    last.back() = 'b';
    EXPECT_FALSE(token_equal(last, token));
    EXPECT_FALSE(token_equal(token.substr(0, 63), token));
    EXPECT_FALSE(token_equal("", token));
    EXPECT_FALSE(token_equal(token + "a", token));

    EXPECT_EQ(bearer_token("Bearer abc"), "abc");
    EXPECT_EQ(bearer_token("bearer abc"), std::nullopt);
    EXPECT_EQ(bearer_token("Basic abc"), std::nullopt);
    EXPECT_EQ(bearer_token("Bearer"), std::nullopt);
}

TEST(RequestChecks, PercentDecoding) {
    EXPECT_EQ(percent_decode("plugin:app%7Cversion"), "plugin:app|version");
    EXPECT_EQ(percent_decode("play_deck%20"), "play_deck ");
    EXPECT_EQ(percent_decode("%e2%82%ac"), "\xe2\x82\xac");
    // The length is given explicitly because a string built from the bare literal would end at the
    // NUL byte.
    EXPECT_EQ(percent_decode("%00x"), std::string("\0x", 2));
    // A cut-off or non-hex escape voids the whole result; the part decoded before it is not
    // returned.
    EXPECT_EQ(percent_decode("bad%"), std::nullopt);
    EXPECT_EQ(percent_decode("bad%7"), std::nullopt);
    EXPECT_EQ(percent_decode("bad%zz"), std::nullopt);
}

TEST(EventNames, LettersAndDigitsOfAnyScriptAndFourMarks) {
    struct Case {
        const char *name;
        bool valid;
    } cases[] = {
        {"deck-state-changed", true},
        {"midi_learn_result", true},
        {"a/b:c_d-e", true},
        {"\xc3\xa9v\xc3\xa9nement", true},  // Latin letters with accents
        {"\xe4\xba\x8b\xe4\xbb\xb6", true}, // CJK letters
        {"level\xd9\xa3", true},            // Arabic-Indic digit
        {"bad name!", false},
        {"with space", false},
        {"dot.name", false},
        {"tab\t", false},
        {"\xff\xfe", false}, // not UTF-8
        {"emoji\xf0\x9f\x8e\xb5", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(event_name_valid(c.name), c.valid) << c.name;
}

} // namespace
} // namespace zorvi::shell
