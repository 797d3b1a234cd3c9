/*
 * Shows how a record's field list drives both reading and writing. A type's json_record() lists
 * its fields in order, with rules such as alt, defaulted and finite; json::read_json_value applies
 * it to a parsed value, json::parse_json to raw text, and json::to_json_string writes by it. The
 * helpers value_error and text_error send the same text down both reading paths, so a table row
 * can show where they agree. Text errors carry a position and follow text order, while a parsed
 * value has its keys sorted and repeats merged before the record reader sees it.
 */
#include "records/enums.hpp"
#include "records/json/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace json = zorvi::records::json;
using json::JsonValue;
using zorvi::records::LoopMode;

namespace {

// Covers four kinds of field in one record: name must be present, count may also be spelled cnt,
// note may be absent and is then none, and level falls back to 7.
struct Sample {
    std::string name;
    std::uint32_t count = 0;
    std::optional<std::string> note;
    std::uint8_t level = 7;
    // The order of the list does three jobs: it is the order of written keys, the meaning of array
    // positions, and the order in which a missing field is looked for. Moving a line changes what
    // array texts mean.
    static constexpr auto json_record() {
        return json::record<Sample>("struct Sample", json::field("name", &Sample::name),
                                    json::field("count", &Sample::count).alt("cnt"),
                                    json::field("note", &Sample::note),
                                    json::field("level", &Sample::level).defaulted());
    }
    bool operator==(const Sample &) const = default;
};

// With a single field, this record brings out the singular wording "1 element" in the length
// error.
struct One {
    bool on = false;
    static constexpr auto json_record() {
        return json::record<One>("struct One", json::field("on", &One::on));
    }
};

// whole_default() lets any of these members be absent and keep the value set here, so {} reads.
// finite() narrows gain further than a plain float, and may_run_out() lets the array form end
// before label.
struct Holder {
    std::vector<Sample> items;
    std::optional<Sample> extra;
    LoopMode mode = LoopMode::None;
    float gain = 1.0f;
    std::optional<std::string> label;
    static constexpr auto json_record() {
        return json::record<Holder>("struct Holder", json::field("items", &Holder::items),
                                    json::field("extra", &Holder::extra),
                                    json::field("mode", &Holder::mode),
                                    json::field("gain", &Holder::gain).finite(),
                                    json::field("label", &Holder::label).may_run_out())
            .whole_default();
    }
};

// Both ways of reading a record: from a parsed value and straight from the text.
template <class T> std::string value_error(std::string_view text) {
    // The prefix tells a text that is not JSON at all from JSON that does not fit the record; in
    // the first case the record reader is never reached.
    auto v = json::parse_json_value(text);
    if (!v)
        return "parse: " + v.error().message;
    auto r = json::read_json_value<T>(*v);
    return r ? "ok" : r.error().message;
}
// Parses straight into the record, so syntax and record errors share one channel and neither gets
// a prefix.
template <class T> std::string text_error(std::string_view text) {
    auto r = json::parse_json<T>(text);
    return r ? "ok" : r.error().message;
}

TEST(json_record, reads_the_same_record_from_objects_and_arrays_in_both_paths) {
    // One record in three spellings: with an unknown member to skip, with shuffled keys and the
    // alternative cnt, and as an array whose positions follow the field list.
    const char *texts[] = {R"({"name":"a","count":3,"note":"n","level":9,"other":[{}]})",
                           R"({"note":"n","level":9,"cnt":3,"name":"a"})", R"(["a",3,"n",9])"};
    Sample want{"a", 3, "n", 9};
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        auto v = json::parse_json_value(t);
        ASSERT_TRUE(v);
        auto from_value = json::read_json_value<Sample>(*v);
        auto from_text = json::parse_json<Sample>(t);
        ASSERT_TRUE(from_value) << from_value.error().message;
        ASSERT_TRUE(from_text) << from_text.error().message;
        EXPECT_EQ(*from_value, want);
        EXPECT_EQ(*from_text, want);
    }
    // Writing uses the main name count; the alternative spelling exists for reading only.
    EXPECT_EQ(*json::to_json_string(want), R"({"name":"a","count":3,"note":"n","level":9})");
    // Absent optional is none, absent defaulted keeps its default; the array form may end
    // before a defaulted field.
    auto short_form = json::parse_json<Sample>(R"(["a",3,null])");
    // note needs its null because an array position can't be skipped, while the defaulted level at
    // the end may be left off.
    ASSERT_TRUE(short_form);
    EXPECT_EQ(*short_form, (Sample{"a", 3, std::nullopt, 7}));
    auto absent = json::parse_json<Sample>(R"({"name":"a","count":3})");
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, (Sample{"a", 3, std::nullopt, 7}));
}

// One input with the message expected from each path. "ok" in a message column means that the text
// reads.
struct RuleCase {
    const char *name;
    const char *text;
    const char *from_value;
    const char *from_text;
};

TEST(json_record, failures_in_both_paths) {
    // With name and count both wrong, the parsed path fails on count, which sorts first, and the
    // text path on name, which is read first. A missing field can be known only at the closing
    // brace, so {"note":null} reports column 13. Absence and null are different: the default of
    // level covers a missing key, yet an explicit null is refused. In the array form even the
    // optional note must have its place. An element too many is counted when parsed, but in text
    // it is whatever stands where the bracket should be.
    const RuleCase cases[] = {
        {"two missing name the first declared", R"({"note":null})", "missing field `name`",
         "missing field `name` at line 1 column 13"},
        {"members fail in key order / text order", R"({"name":5,"count":"x"})",
         R"(invalid type: string "x", expected u32)",
         "invalid type: integer `5`, expected a string at line 1 column 9"},
        {"a member error comes before a missing field", R"({"count":-1})",
         "invalid value: integer `-1`, expected u32",
         "invalid value: integer `-1`, expected u32 at line 1 column 11"},
        {"array one short", R"(["a"])", "invalid length 1, expected struct Sample with 4 elements",
         "invalid length 1, expected struct Sample with 4 elements at line 1 column 5"},
        {"optional position must be present", R"(["a",1])",
         "invalid length 2, expected struct Sample with 4 elements",
         "invalid length 2, expected struct Sample with 4 elements at line 1 column 7"},
        {"array one too many", R"(["a",1,null,2,3])",
         "invalid length 5, expected fewer elements in array",
         "trailing characters at line 1 column 15"},
        {"trailing comma after the last field", R"(["a",1,null,2,])",
         "parse: trailing comma at line 1 column 15", "trailing comma at line 1 column 15"},
        {"both spellings", R"({"name":"a","count":1,"cnt":2})", "duplicate field `count`",
         "duplicate field `count` at line 1 column 27"},
        {"defaulted given null", R"({"name":"a","count":1,"level":null})",
         "invalid type: null, expected u8", "invalid type: null, expected u8 at line 1 column 34"},
        {"required given null", R"({"name":null,"count":1})",
         "invalid type: null, expected a string",
         "invalid type: null, expected a string at line 1 column 12"},
        {"not a record", "5", "invalid type: integer `5`, expected struct Sample",
         "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        {"a string is not a record", R"("x")",
         R"(invalid type: string "x", expected struct Sample)",
         R"(invalid type: string "x", expected struct Sample at line 1 column 3)"},
        {"extra member must be well-formed", R"({"name":"a","count":1,"x":[1,}])",
         "parse: expected value at line 1 column 30", "expected value at line 1 column 30"},
        {"key in another case is not the field", R"({"Name":"a","count":1})",
         "missing field `name`", "missing field `name` at line 1 column 22"},
        {"empty text", "", "parse: EOF while parsing a value at line 1 column 0",
         "EOF while parsing a value at line 1 column 0"},
        {"white space only", " \n", "parse: EOF while parsing a value at line 2 column 0",
         "EOF while parsing a value at line 2 column 0"},
        {"stray letter after", R"({"name":"a","count":1} x)",
         "parse: trailing characters at line 1 column 24",
         "trailing characters at line 1 column 24"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value_error<Sample>(c.text), c.from_value);
        EXPECT_EQ(text_error<Sample>(c.text), c.from_text);
    }
    EXPECT_EQ(value_error<One>("[]"), "invalid length 0, expected struct One with 1 element");
    EXPECT_EQ(text_error<Sample>(R"({"n\u0061me":"x","cnt":1})"), "ok");
}

TEST(json_record, a_repeated_key_fails_in_text_and_keeps_the_later_value_when_parsed) {
    const char *t = R"({"name":"a","name":"b","count":1})";
    // Column 18 is the closing quote of the second name, so the error comes before its value is
    // read.
    EXPECT_EQ(text_error<Sample>(t), "duplicate field `name` at line 1 column 18");
    // The tree holds one member for a key, so the repeat is already gone when the record reader
    // runs, and b has replaced a.
    auto v = json::parse_json_value(t);
    ASSERT_TRUE(v);
    auto s = json::read_json_value<Sample>(*v);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "b");
    // A buffered value keeps both members, so the record reader sees the repeat.
    auto b = json::parse_json_buffered(t);
    ASSERT_TRUE(b);
    // Three members for two distinct keys: name, name and count. Reading the record from this form
    // therefore fails like the text does, though without a position.
    ASSERT_EQ(b->root().members().size(), 3u);
    EXPECT_EQ(b->root().members()[1].value, JsonValue("b"));
    auto again = json::read_json_value<Sample>(b->root());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "duplicate field `name`");
}

TEST(json_record, whole_default_nested_records_lists_and_enums) {
    // An empty object and an empty array both read, because no field of Holder has to be present.
    auto empty = json::parse_json<Holder>("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->items.empty());
    EXPECT_EQ(empty->gain, 1.0f);
    auto arr = json::parse_json<Holder>("[]");
    ASSERT_TRUE(arr) << arr.error().message;

    // Mixes the forms on purpose: one item as an object, one as an array that stops before level,
    // and the mode as an object whose single key holds null.
    const char *t =
        R"({"items":[{"name":"a","count":1},["b",2,null]],"extra":null,"mode":{"single":null},"gain":0.8})";
    auto h = json::parse_json<Holder>(t);
    ASSERT_TRUE(h) << h.error().message;
    ASSERT_EQ(h->items.size(), 2u);
    EXPECT_EQ(h->items[1], (Sample{"b", 2, std::nullopt, 7}));
    EXPECT_EQ(h->mode, LoopMode::Single);
    // The output has one form whatever the input used: items become objects, the mode a plain
    // string, the filled-in level is written out, and the absent label becomes null.
    EXPECT_EQ(*json::to_json_string(*h),
              R"({"items":[{"name":"a","count":1,"note":null,"level":7},)"
              R"({"name":"b","count":2,"note":null,"level":7}],"extra":null,"mode":"single",)"
              R"("gain":0.8,"label":null})");
    // Written text reads back to the same record.
    auto back = json::parse_json<Holder>(*json::to_json_string(*h));
    // items is the part compared, since it holds both the object and the array spelling from the
    // input.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->items, h->items);

    // A failure inside an item comes out unchanged, without the item's index: the missing count is
    // reported at column 45, the brace that closes the second item. An error in a nested record
    // names the nested type and not Holder.
    const RuleCase cases[] = {
        {"bad list element fails the whole record",
         R"({"items":[{"name":"a","count":1},{"name":"b"}]})", "missing field `count`",
         "missing field `count` at line 1 column 45"},
        {"list given a map", R"({"items":{}})", "invalid type: map, expected a sequence",
         "invalid type: map, expected a sequence at line 1 column 10"},
        {"finite field", R"({"gain":1e39})",
         "invalid value: floating point `1e+39`, expected a finite f32",
         "invalid value: floating point `1e+39`, expected a finite f32 at line 1 column 12"},
        {"nested not a record", R"({"extra":true})",
         "invalid type: boolean `true`, expected struct Sample",
         "invalid type: boolean `true`, expected struct Sample at line 1 column 13"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value_error<Holder>(c.text), c.from_value);
        EXPECT_EQ(text_error<Holder>(c.text), c.from_text);
    }
}

TEST(json_record, enum_rule_in_both_paths) {
    // An enum reads from its name, or from an object with that name as the single key and null as
    // the value. Names match by exact case. The paths word a wrong shape differently: given two
    // keys, the parsed path sees the whole map, while the text path expects a closing brace after
    // the first member and fails at column 13, the comma.
    const RuleCase cases[] = {
        {"name", R"("playlist")", "ok", "ok"},
        {"unit object", R"({ "single" : null })", "ok", "ok"},
        {"wrong case", R"("Playlist")",
         "unknown variant `Playlist`, expected one of `none`, `playlist`, `single`",
         "unknown variant `Playlist`, expected one of `none`, `playlist`, `single` at line 1 "
         "column 10"},
        {"unknown key", R"({"x":null})",
         "unknown variant `x`, expected one of `none`, `playlist`, `single`",
         "unknown variant `x`, expected one of `none`, `playlist`, `single` at line 1 column 4"},
        {"not unit", R"({"single":1})", "invalid type: integer `1`, expected unit",
         "invalid type: integer `1`, expected unit at line 1 column 11"},
        {"empty object", "{}", "invalid value: map, expected map with a single key",
         "expected value at line 1 column 2"},
        {"two keys", R"({"none":null,"single":null})",
         "invalid value: map, expected map with a single key",
         "expected value at line 1 column 13"},
        {"number", "3", "invalid type: integer `3`, expected string or map",
         "expected value at line 1 column 1"},
        {"open object", R"({"none":null)", "parse: EOF while parsing an object at line 1 column 12",
         "EOF while parsing an object at line 1 column 12"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value_error<LoopMode>(c.text), c.from_value);
        EXPECT_EQ(text_error<LoopMode>(c.text), c.from_text);
    }
    // An enum carries its own spelling for writing, so Input keeps its capital while PlayQueue
    // becomes playQueue.
    EXPECT_EQ(*json::to_json_string(zorvi::records::AudioDeviceKind::Input), R"("Input")");
    EXPECT_EQ(*json::to_json_string(zorvi::records::TriggerType::PlayQueue), R"("playQueue")");
}

// Requires both paths to agree and returns their common message. The position is cut from the text
// error first, since the parsed path has none; if they still differ, both are returned, which
// can't match an expected string.
template <class T> std::string read_both(std::string_view text) {
    std::string a = value_error<T>(text);
    std::string b = text_error<T>(text);
    auto cut = b.find(" at line ");
    if (cut != std::string::npos)
        b.resize(cut);
    return a == b ? a : "paths differ: " + a + " | " + b;
}

TEST(json_record, number_kinds_decide_the_integer_rules) {
    struct Case {
        const char *text;
        std::string u8, i32, i64, u64;
    };
    // The kind of the token is checked before its range. 256 is an integer one above the u8 limit,
    // so it is an invalid value, while 5.0 is an invalid type although it is whole. 2147483648 is
    // one above the i32 limit, and 9223372036854775808 is one above that of i64.
    // 18446744073709551616 does not fit u64 either, but it has already become a floating point
    // number, so the message speaks of its type.
    const Case cases[] = {
        {"5", "ok", "ok", "ok", "ok"},
        {"5.0", "invalid type: floating point `5.0`, expected u8",
         "invalid type: floating point `5.0`, expected i32",
         "invalid type: floating point `5.0`, expected i64",
         "invalid type: floating point `5.0`, expected u64"},
        {"5e0", "invalid type: floating point `5.0`, expected u8",
         "invalid type: floating point `5.0`, expected i32",
         "invalid type: floating point `5.0`, expected i64",
         "invalid type: floating point `5.0`, expected u64"},
        {"-0", "invalid type: floating point `-0.0`, expected u8",
         "invalid type: floating point `-0.0`, expected i32",
         "invalid type: floating point `-0.0`, expected i64",
         "invalid type: floating point `-0.0`, expected u64"},
        {R"("5")", R"(invalid type: string "5", expected u8)",
         R"(invalid type: string "5", expected i32)", R"(invalid type: string "5", expected i64)",
         R"(invalid type: string "5", expected u64)"},
        {"256", "invalid value: integer `256`, expected u8", "ok", "ok", "ok"},
        {"-1", "invalid value: integer `-1`, expected u8", "ok", "ok",
         "invalid value: integer `-1`, expected u64"},
        {"2147483648", "invalid value: integer `2147483648`, expected u8",
         "invalid value: integer `2147483648`, expected i32", "ok", "ok"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected u8",
         "invalid value: integer `9223372036854775808`, expected i32",
         "invalid value: integer `9223372036854775808`, expected i64", "ok"},
        {"18446744073709551616",
         "invalid type: floating point `1.8446744073709552e+19`, expected u8",
         "invalid type: floating point `1.8446744073709552e+19`, expected i32",
         "invalid type: floating point `1.8446744073709552e+19`, expected i64",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {"true", "invalid type: boolean `true`, expected u8",
         "invalid type: boolean `true`, expected i32", "invalid type: boolean `true`, expected i64",
         "invalid type: boolean `true`, expected u64"},
        {"[1]", "invalid type: sequence, expected u8", "invalid type: sequence, expected i32",
         "invalid type: sequence, expected i64", "invalid type: sequence, expected u64"},
    };
    for (const auto &c : cases) {
        // A row runs through four integer types, so one text shows where each limit begins.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_both<std::uint8_t>(c.text), c.u8);
        EXPECT_EQ(read_both<std::int32_t>(c.text), c.i32);
        EXPECT_EQ(read_both<std::int64_t>(c.text), c.i64);
        EXPECT_EQ(read_both<std::uint64_t>(c.text), c.u64);
    }
}

TEST(json_record, float_kinds_take_every_number) {
    struct Case {
        const char *text;
        float f32;
        double f64;
    };
    // 1e39 becomes infinity in a plain f32; refusing it takes finite() on the field. In the long
    // positive row the integer is 1 above the midpoint of two neighbouring f32 values, so it
    // rounds up to 9007200328482816. Passing through f64 would first drop that 1, leaving an exact
    // tie that goes down to 9007199254740992.
    const Case cases[] = {
        {"5", 5.0f, 5.0},
        {"0.8", 0.8f, 0.8},
        {"1e39", INFINITY, 1e39},
        // Integers convert straight to the nearest f32: through f64 this would round twice.
        {"9007199791611905", 9007199791611905.0f, 9007199791611905.0},
        {"-9223372036854775808", -9223372036854775808.0f, -9223372036854775808.0},
        {"1e-400", 0.0f, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto v = json::parse_json_value(c.text);
        ASSERT_TRUE(v);
        // Exact comparison is intended, as a result one step off would mean a different rounding
        // path. It also works for the infinity row, since equal infinities compare equal.
        EXPECT_EQ(*json::read_json_value<float>(*v), c.f32);
        EXPECT_EQ(*json::parse_json<float>(c.text), c.f32);
        EXPECT_EQ(*json::read_json_value<double>(*v), c.f64);
        EXPECT_EQ(*json::parse_json<double>(c.text), c.f64);
    }
    // null is not taken as a number, so a level written as null because it was not finite does not
    // read back as a float.
    EXPECT_EQ(read_both<float>("null"), "invalid type: null, expected f32");
    EXPECT_EQ(read_both<double>(R"("1")"), R"(invalid type: string "1", expected f64)");
    EXPECT_EQ(read_both<bool>("1"), "invalid type: integer `1`, expected a boolean");
    // The bad element fails the whole list, and its message says nothing about which element it
    // was.
    EXPECT_EQ(read_both<std::vector<std::string>>(R"(["a",null])"),
              "invalid type: null, expected a string");
    EXPECT_EQ(read_both<std::vector<std::string>>(R"("a")"),
              R"(invalid type: string "a", expected a sequence)");
}

} // namespace
