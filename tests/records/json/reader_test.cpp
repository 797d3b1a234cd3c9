/*
 * Fixes the behaviour of the JSON text reader at two levels. json::parse_json_value builds a whole
 * tree, and its error wording, number kinds, string decoding, key order and nesting limit are
 * checked through tables. json::TextReader with the json_seq_ helpers steps through an array by
 * hand, for readers that don't want a tree. With those steps the caller owns the flag that says
 * whether the first element is still to come, and must enter the array before asking for elements.
 */
#include "records/json/reader.hpp"
#include "records/json/record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace json = zorvi::records::json;
using json::JsonValue;
using Kind = JsonValue::Kind;

namespace {

// Folds success into "ok", so that tables and limit checks can compare plain strings.
std::string parse_error(std::string_view text) {
    auto v = json::parse_json_value(text);
    return v ? "ok" : v.error().message;
}

TEST(json_reader, each_malformed_role_has_one_message_and_position) {
    struct Case {
        const char *name;
        std::string text;
        const char *error;
    };
    const Case cases[] = {
        {"eof in list", "[1,2", "EOF while parsing a list at line 1 column 4"},
        {"eof in object", R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {"eof after comma", "[1,", "EOF while parsing a value at line 1 column 3"},
        {"eof in string", R"(["ab)", "EOF while parsing a string at line 1 column 4"},
        {"missing list comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"missing member comma", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"missing colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"misspelt null", "nul", "EOF while parsing a value at line 1 column 3"},
        {"misspelt true", "[trie]", "expected ident at line 1 column 4"},
        {"not a value", "[+1]", "expected value at line 1 column 2"},
        {"unquoted key", "{a:1}", "key must be a string at line 1 column 2"},
        {"object trailing comma", R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"trailing characters", "1 2", "trailing characters at line 1 column 3"},
        {"leading zero", "01", "invalid number at line 1 column 2"},
        {"point without digits", "1.e5", "invalid number at line 1 column 3"},
        {"exponent without digits", "1e+", "invalid number at line 1 column 3"},
        {"minus alone", "-", "invalid number at line 1 column 1"},
        {"out of range", "[1e400]", "number out of range at line 1 column 6"},
        {"bad escape", R"("\q")", "invalid escape at line 1 column 3"},
        {"bad hex", R"("\u12g4")", "invalid escape at line 1 column 6"},
        {"raw control", "\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"lone trailing surrogate", R"("\udc00")",
         "lone leading surrogate in hex escape at line 1 column 7"},
        {"lone leading surrogate", R"("\ud800x")",
         "lone leading surrogate in hex escape at line 1 column 8"},
        {"surrogate then non-surrogate", R"("\ud800\u0041")",
         "invalid unicode code point at line 1 column 13"},
        {"invalid utf-8", "\"\xc3\x28\"", "invalid unicode code point at line 1 column 2"},
        {"encoded surrogate", "\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"byte-order mark", "\xef\xbb\xbf{}", "expected value at line 1 column 1"},
        {"form feed is not white space", "\f1", "expected value at line 1 column 1"},
        {"second line", "[1,\n  x]", "expected value at line 2 column 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_error(c.text), c.error);
    }
}

TEST(json_reader, number_tokens_keep_their_kind) {
    struct Case {
        const char *text;
        Kind kind;
        const char *written;
    };
    // A token without fraction or exponent is an integer as long as it fits 64 bits.
    // 18446744073709551615 is the largest UInt, and one more turns it into a Float. -0 is a Float
    // because an integer can't hold the sign of zero. Too small a number rounds to zero, with its
    // sign kept, whereas 1e400 above is an error.
    const Case cases[] = {
        {"0", Kind::UInt, "0"},
        {"18446744073709551615", Kind::UInt, "18446744073709551615"},
        {"18446744073709551616", Kind::Float, "1.8446744073709552e+19"},
        {"-9223372036854775808", Kind::NegInt, "-9223372036854775808"},
        {"-9223372036854775809", Kind::Float, "-9.223372036854776e+18"},
        {"-0", Kind::Float, "-0.0"},
        {"5.0", Kind::Float, "5.0"},
        {"5E0", Kind::Float, "5.0"},
        {"1e-400", Kind::Float, "0.0"},
        {"-1e-400", Kind::Float, "-0.0"},
        {"2.5e-320", Kind::Float, "2.5e-320"},
        {"1.7976931348623157e308", Kind::Float, "1.7976931348623157e+308"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto v = json::parse_json_value(c.text);
        ASSERT_TRUE(v) << v.error().message;
        EXPECT_EQ(v->kind(), c.kind);
        EXPECT_EQ(*json::to_json_string(*v), c.written);
    }
}

TEST(json_reader, strings_decode_escapes_and_keep_nul) {
    auto v = json::parse_json_value(R"(["\ud83c\udfb5\u00e9\/\"\\\b\f\n\r\t\u0000x", "plain"])");
    ASSERT_TRUE(v) << v.error().message;
    std::string want = "\xf0\x9f\x8e\xb5\xc3\xa9/\"\\\b\f\n\r\t";
    want += '\0';
    want += 'x';
    EXPECT_EQ(v->as_array()[0].as_string(), want);
    EXPECT_EQ(v->as_array()[1].as_string(), "plain");
}

TEST(json_reader, objects_sort_keys_and_later_repeats_win) {
    auto v = json::parse_json_value(R"({"b":1,"a":2,"ab":3,"B":4,"a":5})");
    ASSERT_TRUE(v);
    // Keys sort by byte value, so the capital B comes before a, and a before ab. The later a
    // replaces the earlier, leaving four members out of five.
    EXPECT_EQ(*json::to_json_string(*v), R"({"B":4,"a":5,"ab":3,"b":1})");
    EXPECT_EQ(*v->find("a"), JsonValue(5));
    EXPECT_EQ(v->find("c"), nullptr);
}

std::string nested(int depth, char open, char close) {
    // Wraps a single 0 in depth containers. A list level opens with one character and an object
    // level with five, which is what sets the columns expected below.
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += open == '{' ? std::string(R"({"k":)") : std::string(1, open);
    s += "0";
    s += std::string(static_cast<std::size_t>(depth), close);
    return s;
}

TEST(json_reader, nesting_allowance_is_127_containers_per_text) {
    EXPECT_EQ(parse_error(nested(127, '[', ']')), "ok");
    EXPECT_EQ(parse_error(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(parse_error(nested(127, '{', '}')), "ok");
    // 127 object levels take 127 * 5 = 635 characters, so the brace that goes too deep is at
    // column 636.
    EXPECT_EQ(parse_error(nested(128, '{', '}')), "recursion limit exceeded at line 1 column 636");
    // A million open brackets stop at the same place as 128, so recursion does not grow with the
    // input.
    EXPECT_EQ(parse_error(std::string(1000000, '[')),
              "recursion limit exceeded at line 1 column 128");

    // Skipped members and lists inside a record count toward the same allowance.
    EXPECT_TRUE(json::parse_json<std::vector<JsonValue>>("[" + nested(126, '[', ']') + "]"));
    struct One {
        std::string name;
        static constexpr auto json_record() {
            return json::record<One>("struct One", json::field("name", &One::name));
        }
    };
    // The record itself is one container, which leaves room for 126 inside the skipped member.
    // With 127 the limit is passed at column 143: 16 characters come before the list, and the
    // 127th bracket is the one too many.
    std::string ok = R"({"name":"a","x":)" + nested(126, '[', ']') + "}";
    std::string deep = R"({"name":"a","x":)" + nested(127, '[', ']') + "}";
    EXPECT_TRUE(json::parse_json<One>(ok));
    auto r = json::parse_json<One>(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "recursion limit exceeded at line 1 column 143");
}

TEST(json_reader, array_steps_for_hand_written_readers) {
    json::TextReader r(R"( [ "a" , "b" ] tail)");
    ASSERT_EQ(r.peek_ws(), '[');
    ASSERT_TRUE(r.enter());
    // The flag decides whether a comma is due before the next element. It has to be true at the
    // start of an array, which is why it is set again for the later readers.
    bool first = true;
    std::vector<std::string> got;
    while (*json::json_seq_has_next_element(r, first))
        got.push_back(*json::json_read_string(r));
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
    // Finding the end of the array also consumes its closing bracket, so the reader now stands
    // before tail, whose first letter is at column 16.
    auto end = json::json_expect_end(r);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().message, "trailing characters at line 1 column 16");

    json::TextReader opt("[null, nul]");
    ASSERT_TRUE(opt.enter());
    first = true;
    ASSERT_TRUE(*json::json_seq_has_next_element(opt, first));
    EXPECT_EQ(*json::json_read_option_u8(opt), std::nullopt);
    ASSERT_TRUE(*json::json_seq_has_next_element(opt, first));
    // The n commits the reader to null. Column 11 holds the closing bracket where the last l
    // should be, so this is a wrong letter and not an early end of input.
    auto bad = json::json_read_option_u8(opt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "expected ident at line 1 column 11");

    json::TextReader seq(R"(["a", null, 3])");
    ASSERT_TRUE(seq.enter());
    first = true;
    // These calls combine the comma step with the read. The outer layer carries an error and the
    // inner one tells whether an element was there, hence the double dereference. For the null
    // element, what remains is an empty optional that is itself the value.
    EXPECT_EQ(**json::json_seq_next_string(seq, first), "a");
    EXPECT_EQ(**json::json_seq_next_option_u8(seq, first), std::nullopt);
    EXPECT_EQ(**json::json_seq_next_u32(seq, first), 3u);
    // One dereference, unlike the lines above: the end of the array is an empty inner layer and
    // not an error.
    EXPECT_EQ(*json::json_seq_next_u32(seq, first), std::nullopt); // the array ended

    auto list = json::parse_json_string_list(R"(["x","y"])");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
}

} // namespace
