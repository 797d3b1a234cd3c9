/*
 * Checks two ways of fitting free text into a small alphabet. Percent encoding works on bytes and
 * can be undone, while the file name form works on characters and maps many of them to the same
 * underscore.
 */
#include "records/text/escape.hpp"

#include <gtest/gtest.h>

namespace text = zorvi::records::text;

namespace {

TEST(text_escape, percent_encoding_keeps_only_unreserved_bytes) {
    struct Case {
        std::string in, out;
    };
    // The explicit length of 2 keeps the leading NUL, which would otherwise end the string at
    // once.
    const Case cases[] = {
        {"Rock & Roll", "Rock%20%26%20Roll"}, {"\xc3\xa9", "%C3%A9"},
        {"a~b.c-d_e", "a~b.c-d_e"},           {"", ""},
        {"a+b=c/d?", "a%2Bb%3Dc%2Fd%3F"},     {std::string("\0\xff", 2), "%00%FF"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text::encode_metadata_query_value(c.in), c.out) << c.in;
    // The encoder appends, so text already in the buffer must survive.
    std::string appended = "x=";
    text::percent_encode_unreserved("\xe4\xb8\xad", appended);
    EXPECT_EQ(appended, "x=%E4%B8%AD");
}

TEST(text_escape, file_name_fragment_keeps_letters_and_digits_of_any_script) {
    struct Case {
        const char *name;
        std::string in, out;
    };
    // One underscore stands for one character, not one byte: the four-byte symbol gives a single
    // "_". The split literal keeps b out of the \xff escape.
    const Case cases[] = {
        {"punctuation", "Morning Show: Live!", "Morning_Show__Live_"},
        {"accent and slash", "Caf\xc3\xa9 24/7", "Caf\xc3\xa9_24_7"},
        {"letter, other and decimal numbers, han", "\xe2\x85\xab\xc2\xbd\xd9\xa3-\xe4\xb8\xad",
         "\xe2\x85\xab\xc2\xbd\xd9\xa3-\xe4\xb8\xad"},
        {"combining mark is its own character", "e\xcc\x81", "e_"},
        {"symbol outside the BMP", "\xf0\x9f\x8e\xb5", "_"},
        {"underscore itself", "a_b", "a_b"},
        {"invalid byte",
         "a\xff"
         "b",
         "a_b"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        std::string out;
        text::replace_non_alnum_with_underscore(c.in, out);
        EXPECT_EQ(out, c.out) << c.name;
    }
}

} // namespace
