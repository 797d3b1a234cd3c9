/*
 * Checks strict UTF-8 handling from three sides: validating whole strings, decoding one sequence
 * at an offset, and replacing bad bytes with U+FFFD. The validation table pairs the lowest and
 * highest code points of the multi-byte lengths with their nearest forbidden neighbours. The
 * decoding and replacement tests then reuse some of the same byte forms, so the functions are held
 * to one idea of what a sequence is.
 */
#include "platform/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zorvi::platform::text {
namespace {

// The bytes are a std::string because an entry may hold a nul; such an entry must pass its length,
// or the text would end at the nul.
struct Case {
    const char *name;
    std::string bytes;
    bool valid;
};

// The boundaries of each sequence length and every form that RFC 3629 rules out.
const Case kCases[] = {
    {"empty", "", true},
    {"ascii with nul and del", std::string("a\0\x7F", 3), true},
    {"long ascii run", std::string(40, 'x') + "\xC3\xA9" + std::string(9, 'y'), true},
    {"two bytes lowest U+0080", "\xC2\x80", true},
    {"two bytes highest U+07FF", "\xDF\xBF", true},
    {"three bytes lowest U+0800", "\xE0\xA0\x80", true},
    {"last before surrogates U+D7FF", "\xED\x9F\xBF", true},
    {"first after surrogates U+E000", "\xEE\x80\x80", true},
    {"three bytes highest U+FFFF", "\xEF\xBF\xBF", true},
    {"four bytes lowest U+10000", "\xF0\x90\x80\x80", true},
    {"highest U+10FFFF", "\xF4\x8F\xBF\xBF", true},
    {"mixed text", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", true},
    {"lone continuation byte", "\x80", false},
    {"overlong nul C0 80", "\xC0\x80", false},
    {"overlong C1 BF", "\xC1\xBF", false},
    {"overlong three bytes E0 9F BF", "\xE0\x9F\xBF", false},
    {"overlong four bytes F0 8F BF BF", "\xF0\x8F\xBF\xBF", false},
    {"lead surrogate U+D800", "\xED\xA0\x80", false},
    {"trail surrogate U+DFFF", "\xED\xBF\xBF", false},
    {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", false},
    {"above U+10FFFF F4 90", "\xF4\x90\x80\x80", false},
    {"lead byte F5", "\xF5\x80\x80\x80", false},
    {"lead byte FF", "\xFF", false},
    {"five-byte form", "\xF8\x88\x80\x80\x80", false},
    {"cut short at the end", "ab\xE2\x82", false},
    {"continuation replaced by ascii",
     "\xE2\x82"
     "A",
     false},
    {"second byte not a continuation", "\xC3\xC3", false},
    {"invalid after a long ascii run", std::string(16, 'x') + "\xC0\xAF", false},
};

TEST(Utf8, ValidatesEachSequenceStrictly) {
    for (const auto &c : kCases)
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
}

TEST(Utf8, DecodesCodePointsAndLengths) {
    struct Decoded {
        std::string_view bytes;
        char32_t code_point;
        std::size_t length;
    };
    const Decoded cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA9", U'\u00E9', 2},
        {"\xE2\x82\xAC", U'\u20AC', 3},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
    };
    // For E2 82 AC the payload bits are 2, 2 and 0x2C, so the code point is 2 * 4096 + 2 * 64 + 44
    // = 8364, U+20AC. The separate length function must agree with the decoder.
    for (const auto &c : cases) {
        auto d = decode_utf8(c.bytes, 0);
        ASSERT_TRUE(d) << c.bytes;
        EXPECT_EQ(d->code_point, c.code_point) << c.bytes;
        EXPECT_EQ(d->length, c.length) << c.bytes;
        EXPECT_EQ(utf8_sequence_length(c.bytes, 0), c.length) << c.bytes;
    }
    EXPECT_FALSE(decode_utf8("\xED\xA0\x80", 0)); // a surrogate decodes to nothing
    EXPECT_FALSE(decode_utf8("ab", 2));           // past the end
}

TEST(Utf8, LossyReplacesEachByteThatStartsNoSequence) {
    EXPECT_EQ(lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
    // An overlong form is two bad bytes; a cut-short sequence is replaced byte by byte.
    EXPECT_EQ(lossy_utf8("a\xC0\x80z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
    // The literal is split because a hex escape would take the following 'A' as another digit.
    EXPECT_EQ(lossy_utf8("\xE2\x82"
                         "A\xE2\x82\xAC"),
              "\xEF\xBF\xBD\xEF\xBF\xBD"
              "A\xE2\x82\xAC");
    // ED may not be followed by A0, so it stands alone, and the two bytes after it are stray
    // continuations: three replacements.
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

} // namespace
} // namespace zorvi::platform::text
