/*
 * Pins the exact JSON text the writers produce. Two routes are covered: JsonWriter with its field
 * functions, which emit members in call order, and JsonValue trees, which come out with sorted
 * keys, compact or indented. Both spell floats by their own width and turn non-finite numbers into
 * null. An error met while writing surfaces when the text is asked for, so the writer tests end
 * with finish() or a look at the buffer.
 */
#include "records/json/record.hpp"
#include "records/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

namespace json = zorvi::records::json;
using json::JsonValue;

namespace {

struct FloatCase {
    const char *name;
    double value;
    const char *f64;
    const char *f32; // the same value as a 32-bit float
};

// The switch to an exponent depends on the width: 1e13 is plain as f64 but "1e+13" as f32, and
// 0.000001 is "1e-6" as f64 but plain as f32. Plain whole numbers keep a ".0", so they still read
// as floats.
TEST(json_writer, float_texts_at_both_widths) {
    const FloatCase cases[] = {
        {"one", 1.0, "1.0", "1.0"},
        {"tenth", 0.1, "0.1", "0.1"},
        {"gain", 0.8, "0.8", "0.8"},
        {"rate", 48000.0, "48000.0", "48000.0"},
        {"zero", 0.0, "0.0", "0.0"},
        {"negative zero", -0.0, "-0.0", "-0.0"},
        {"negative", -12.5, "-12.5", "-12.5"},
        {"f32 plain top", 1e12, "1000000000000.0", "1000000000000.0"},
        {"f32 switches", 1e13, "10000000000000.0", "1e+13"},
        {"f64 plain top", 1e15, "1000000000000000.0", "1e+15"},
        {"f64 switches", 1e16, "1e+16", "1e+16"},
        {"f64 plain bottom", 0.00001, "0.00001", "0.00001"},
        {"f64 switches low", 0.000001, "1e-6", "0.000001"},
        {"f32 switches low", 1e-7, "1e-7", "1e-7"},
        {"several digits", 1.5e-7, "1.5e-7", "1.5e-7"},
        {"large", 2.5e20, "2.5e+20", "2.5e+20"},
        {"leading zeros", 0.05, "0.05", "0.05"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::f64_text(c.value), c.f64);
        // The cast rounds to the nearest float, and the text must be the shortest for that float.
        // Widened to double, 0.1f would show as 0.10000000149011612.
        EXPECT_EQ(json::f32_text(static_cast<float>(c.value)), c.f32);
    }
    // JSON has no spelling for NaN or infinity, so both become null.
    EXPECT_EQ(json::f64_text(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(json::f32_text(-std::numeric_limits<float>::infinity()), "null");
}

TEST(json_writer, field_writers_lay_out_one_object) {
    json::JsonWriter w;
    auto o = json::json_begin_object(w);
    // UINT64_MAX and INT64_MIN must come out digit for digit; passing through a double would lose
    // the low digits above 2^53.
    json::json_write_field(o, "max", UINT64_MAX);
    json::json_write_field(o, "min", INT64_MIN);
    json::json_write_field(o, "gain", std::nanf(""));
    // An empty optional still writes its key, with null, as does an optional that holds infinity.
    json::json_write_field(o, "album", std::optional<std::string>{});
    json::json_write_field(o, "inf",
                           std::optional<double>(std::numeric_limits<double>::infinity()));
    json::json_write_field(o, "port", std::optional<std::uint16_t>(8000));
    json::json_write_field(o, "on", true);
    json::json_write_field(o, "none", std::vector<std::string>{});
    std::vector<std::pair<std::string, double>> params{{"ceiling", -1.0}};
    // The entries join the object that is already open, without a nested one: "ceiling" lands
    // beside "none". The callback writes just the value.
    json::json_write_merged_map_entries(o, params, [](json::JsonWriter &w, double v) { w.f64(v); });
    json::json_end_object(o);
    EXPECT_EQ(*std::move(w).finish(),
              R"({"max":18446744073709551615,"min":-9223372036854775808,"gain":null,)"
              R"("album":null,"inf":null,"port":8000,"on":true,"none":[],"ceiling":-1.0})");
}

TEST(json_writer, strings_escape_only_quote_backslash_and_controls) {
    // The literal holds a backslash followed by the letter t, then a real tab, so the output needs
    // both "\\t" and "\t". The zero byte is appended separately because building a string from a
    // literal stops at the first one. The slash, 0x7f and the two-byte UTF-8 character must pass
    // through unchanged.
    std::string in = "q\"b\\t\t\x1b/\x7f\xc3\xa9";
    in += '\0';
    in += "\b\f\n\r";
    std::string out;
    json::append_escaped_string(out, in);
    EXPECT_EQ(out, "\"q\\\"b\\\\t\\t\\u001b/\x7f\xc3\xa9\\u0000\\b\\f\\n\\r\"");
}

TEST(json_writer, a_path_that_is_not_utf8_fails_the_whole_write) {
    json::JsonWriter w;
    auto o = json::json_begin_object(w);
    json::json_write_field(o, "title", "ok");
    // The byte 0xff can't occur in UTF-8. The later calls still run as usual, and finish() then
    // returns the error in place of any partial text.
    json::json_write_path_field(o, "path", "/music/\xff.mp3");
    json::json_end_object(o);
    auto text = std::move(w).finish();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
}

TEST(json_writer, value_objects_sort_keys_by_bytes_and_replace) {
    JsonValue v = JsonValue::object();
    v.insert("scanned", 3);
    v.insert("total", 10);
    v.insert("currentFile", "a.mp3");
    v.insert("B", JsonValue());
    // Inserting "total" again replaces 10 with 11 and must not leave two members.
    v.insert("total", 11);
    v.insert("ab", JsonValue::array());
    v.insert("a", -1);
    // Byte order puts "B" (0x42) before "a" (0x61), and "a" before the longer "ab".
    EXPECT_EQ(*json::to_json_string(v),
              R"({"B":null,"a":-1,"ab":[],"currentFile":"a.mp3","scanned":3,"total":11})");
    // The value remembers that it came from a 32-bit float; as a double it would print about
    // 0.800000012.
    EXPECT_EQ(*json::to_json_string(JsonValue::from_f32(0.8f)), "0.8");
}

TEST(json_writer, pretty_layout) {
    JsonValue v = JsonValue::object();
    JsonValue chain = JsonValue::array();
    JsonValue entry = JsonValue::object();
    // The string is full of characters that drive the layout outside strings. None of them may
    // cause a line break or an indent here.
    entry.insert("type", "lim:iter, \"x\" {[");
    entry.insert("ceiling", -1);
    chain.push_back(entry);
    v.insert("chain", chain);
    // Empty containers stay on one line as {} and [], unlike the filled ones, which indent by two
    // spaces a level.
    v.insert("x", JsonValue::object());
    v.insert("y", JsonValue::array());
    EXPECT_EQ(*json::to_json_string_pretty(v), "{\n"
                                               "  \"chain\": [\n"
                                               "    {\n"
                                               "      \"ceiling\": -1,\n"
                                               "      \"type\": \"lim:iter, \\\"x\\\" {[\"\n"
                                               "    }\n"
                                               "  ],\n"
                                               "  \"x\": {},\n"
                                               "  \"y\": []\n"
                                               "}");
}

TEST(json_writer, top_level_lists) {
    json::JsonWriter w;
    json::json_write_f32_vec(w, {0.8f, std::nanf(""), 1e13f, 0.0f});
    // buffer() shows the text without ending the write, which is enough for a list at the top
    // level.
    EXPECT_EQ(w.buffer(), "[0.8,null,1e+13,0.0]");
    json::JsonWriter s;
    std::vector<std::string> names{"a", "\"b\""};
    json::json_write_string_array(s, names);
    EXPECT_EQ(s.buffer(), R"(["a","\"b\""])");
}

} // namespace
