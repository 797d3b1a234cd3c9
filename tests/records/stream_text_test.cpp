/*
 * Pins how free text is made fit for a header and for a metadata query: the first drops line
 * breaks and cuts to a limit, the second keeps every byte and escapes where needed.
 */
#include "records/text/escape.hpp"
#include "records/text/stream_text.hpp"

#include <gtest/gtest.h>

namespace zorvi::records::text {
namespace {

TEST(broadcast_records_header_text, DropsLineBreaksAndCountsCharacters) {
    struct Case {
        const char *name;
        std::string in;
        size_t limit;
        std::string want;
    };
    // Dropped line breaks use up none of the limit: "a\nbcdef" with limit 3 gives "abc", not "ab".
    const Case cases[] = {
        {"line break removed", "ab\r\ncd", 256, "abcd"},
        {"limit counts kept characters", "a\nbcdef", 3, "abc"},
        {"multi-byte characters count once", "\xC3\xBC\xC3\xBC\xC3\xBC", 2, "\xC3\xBC\xC3\xBC"},
        {"zero limit", "abc", 0, ""},
        {"long text cut", std::string(300, 'x'), 256, std::string(256, 'x')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sanitize_header_value(c.in, c.limit), c.want) << c.name;
}

TEST(broadcast_records_query_text, EncodesEveryByteButTheUnreserved) {
    // Escaping goes byte by byte, so one accented letter, C3 BC, becomes two escapes.
    EXPECT_EQ(encode_metadata_query_value("a b&\xC3\xBC-._~\n"), "a%20b%26%C3%BC-._~%0A");
    EXPECT_EQ(encode_metadata_query_value("AZaz09"), "AZaz09");
    EXPECT_EQ(encode_metadata_query_value("/?=+%"), "%2F%3F%3D%2B%25");
}

} // namespace
} // namespace zorvi::records::text
