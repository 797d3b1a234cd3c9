// Full lower-casing and White_Space trimming, beyond ASCII.
#include "records/text/unicode_case.hpp"

#include <gtest/gtest.h>

namespace zorvi::records::text {
namespace {

TEST(UnicodeCase, LowerCasesEveryScript) {
    EXPECT_EQ(lower_full("Rock ANTHEM 50%"), "rock anthem 50%");
    EXPECT_EQ(lower_full("ÄÖÜ ÉCOLE"), "äöü école");
    EXPECT_EQ(lower_full("ΣΟΦΊΑ"), "σοφία");
    EXPECT_EQ(lower_full("\u0130"), "i\u0307"); // one letter becomes two
    EXPECT_EQ(lower_full(""), "");
}

TEST(UnicodeCase, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_white_space(" \t\n a b \r\v\f"), "a b");
    EXPECT_EQ(trim_white_space("\u00a0\u3000x\u2028\u0085"), "x");
    EXPECT_EQ(trim_white_space("\u200bx"), "\u200bx"); // zero width space is not White_Space
    EXPECT_EQ(trim_white_space("\u2003"), "");
    EXPECT_TRUE(is_blank(" \u00a0 "));
    EXPECT_FALSE(is_blank(" . "));
}

} // namespace
} // namespace zorvi::records::text
