/*
 * Pins how single arguments are taken out of a command body and the exact error text when that
 * fails. A case builds a body from JSON text or raw bytes, calls one typed reader with a command
 * name and a key, and compares the value or the whole message. The errors share one frame that
 * names key and command, so the cases differ mainly in the reason behind it.
 */
#include "app/commands/args.hpp"
#include "support/command_args.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace cmd = zorvi::app::commands;
namespace json = zorvi::records::json;
using zorvi::records::LoopMode;
using zorvi::records::PlaylistScope;

namespace {

// Text that does not parse marks the test as failed but goes on with a default value, so the
// result is not dereferenced while it holds an error.
cmd::CommandBody body(std::string_view text) {
    auto v = json::json_read_value_bytes(text);
    EXPECT_TRUE(v) << v.error().message;
    return cmd::CommandBody::from_json(v ? std::move(*v) : json::JsonValue());
}

// Gives "ok" on success, so a reader that accepts input it should refuse shows up as a text
// mismatch and error() is not read from a good result.
template <class T> std::string error_of(const zorvi::Result<T> &r) {
    return r ? "ok" : r.error().message;
}

// Both fields are required: leaving gainDb out of a body is an error even though the member has an
// initialiser. The record name "struct Slot" is printed as the expected kind when the value is a
// plain string.
struct Slot {
    std::string device;
    std::uint32_t gain_db = 0;
    static constexpr auto json_record() {
        return json::record<Slot>("struct Slot", json::field("device", &Slot::device),
                                  json::field("gainDb", &Slot::gain_db));
    }
};

TEST(command_args, lookup_reasons_are_wrapped_with_key_and_command) {
    struct Case {
        const char *name;
        cmd::CommandBody body;
        const char *key;
        const char *error;
    };
    // Keys are matched with their case, so "Path" does not answer for "path". An array body counts
    // as having no keys, not as a wrong type. The empty key has a message of its own, even when
    // the body holds a value under it.
    const Case cases[] = {
        {"missing", body("{}"), "path",
         "invalid args `path` for command `get_cover_art`: command get_cover_art missing required "
         "key path"},
        {"bytes", cmd::CommandBody::from_bytes("\x01\x02"), "path",
         "invalid args `path` for command `get_cover_art`: command get_cover_art expected a value "
         "for key path but the IPC call used a bytes payload"},
        {"empty key", body(R"({"":"x"})"), "",
         "invalid args `` for command `get_cover_art`: command get_cover_art has an argument with "
         "no name with a non-optional value"},
        {"body not an object", body(R"(["path"])"), "path",
         "invalid args `path` for command `get_cover_art`: command get_cover_art missing required "
         "key path"},
        {"other case", body(R"({"Path":"/a"})"), "path",
         "invalid args `path` for command `get_cover_art`: command get_cover_art missing required "
         "key path"},
        {"null", body(R"({"path":null})"), "path",
         "invalid args `path` for command `get_cover_art`: invalid type: null, expected a string"},
        {"number", body(R"({"path":5})"), "path",
         "invalid args `path` for command `get_cover_art`: invalid type: integer `5`, expected a "
         "string"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(cmd::command_arg_string("get_cover_art", c.key, c.body)), c.error);
    }
    // A key that the reader does not ask for, such as x, is ignored.
    EXPECT_EQ(*cmd::command_arg_string("get_cover_art", "path", body(R"({"path":"/a","x":1})")),
              "/a");
}

TEST(command_args, optional_arguments) {
    // A missing key and a null both read as no value, but a value of the wrong kind is still an
    // error and does not turn into "none".
    EXPECT_EQ(*cmd::command_arg_optional_string("c", "k", body("{}")), std::nullopt);
    EXPECT_EQ(*cmd::command_arg_optional_string("c", "k", body(R"({"k":null})")), std::nullopt);
    EXPECT_EQ(error_of(cmd::command_arg_optional_string("c", "k", body(R"({"k":5})"))),
              "invalid args `k` for command `c`: invalid type: integer `5`, expected a string");
    // Optional covers a missing key, not a missing object: a bytes payload fails here just as it
    // does for a required argument.
    EXPECT_EQ(error_of(cmd::command_arg_optional_bool("c", "k", cmd::CommandBody::from_bytes(""))),
              "invalid args `k` for command `c`: command c expected a value for key k but the IPC "
              "call used a bytes payload");
    // A limit of 0 is a value that is present, distinct from no limit.
    EXPECT_EQ(*cmd::command_arg_optional_usize("c", "limit", body(R"({"limit":0})")), 0u);
    EXPECT_EQ(
        error_of(cmd::command_arg_optional_usize("c", "limit", body(R"({"limit":2.5})"))),
        "invalid args `limit` for command `c`: invalid type: floating point `2.5`, expected usize");
    // 4294967295 is the largest u32. One more is still an integer, so the reason is "invalid
    // value" for the range and not "invalid type" for the kind.
    EXPECT_EQ(*cmd::command_arg_optional_u32("c", "year", body(R"({"year":4294967295})")),
              4294967295u);
    EXPECT_EQ(
        error_of(cmd::command_arg_optional_u32("c", "year", body(R"({"year":4294967296})"))),
        "invalid args `year` for command `c`: invalid value: integer `4294967296`, expected u32");
    // An integer is accepted where a float is wanted. The reverse is not, as 2.5 for a usize shows
    // above.
    EXPECT_EQ(*cmd::command_arg_optional_f64("c", "d", body(R"({"d":3})")), 3.0);
}

TEST(command_args, plain_kinds) {
    // One body serves every reader here. The number in big is 2^63, one more than an i64 can hold
    // but well inside a u64, and huge is beyond the largest f32.
    auto b =
        body(R"({"i":-1,"big":9223372036854775808,"one":1,"huge":1e39,"s":"1","t":true,"id":-7})");
    EXPECT_EQ(
        error_of(cmd::command_arg_usize("queue_remove", "i", b)),
        "invalid args `i` for command `queue_remove`: invalid value: integer `-1`, expected usize");
    EXPECT_EQ(error_of(cmd::command_arg_i64("c", "big", b)),
              "invalid args `big` for command `c`: invalid value: integer `9223372036854775808`, "
              "expected i64");
    EXPECT_EQ(*cmd::command_arg_u64("c", "big", b), 9223372036854775808u);
    EXPECT_EQ(*cmd::command_arg_i64("c", "id", b), -7);
    EXPECT_EQ(*cmd::command_arg_f32("c", "one", b), 1.0f);
    // The plain f32 reader lets 1e39 overflow to infinity, while the finite reader refuses the
    // same input. An argument that must not become infinite therefore needs the finite one.
    EXPECT_EQ(*cmd::command_arg_f32("c", "huge", b), INFINITY);
    EXPECT_EQ(error_of(cmd::command_arg_finite_f32("c", "huge", b)),
              "invalid args `huge` for command `c`: invalid value: floating point `1e+39`, "
              "expected a finite f32");
    EXPECT_EQ(*cmd::command_arg_finite_f32("c", "one", b), 1.0f);
    // Kinds are not converted into each other: the text "1" is no number, and the number 1 below
    // is no boolean.
    EXPECT_EQ(error_of(cmd::command_arg_u32("c", "s", b)),
              R"(invalid args `s` for command `c`: invalid type: string "1", expected u32)");
    EXPECT_EQ(error_of(cmd::command_arg_bool("c", "one", b)),
              "invalid args `one` for command `c`: invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(*cmd::command_arg_bool("c", "t", b), true);
    EXPECT_EQ(error_of(cmd::command_arg_u8("c", "i", b)),
              "invalid args `i` for command `c`: invalid value: integer `-1`, expected u8");
}

TEST(command_args, lists_fail_whole_on_one_bad_element) {
    auto b = body(R"({"peaks":[0,1,0.5],"ids":[1,-2,3.0],"days":[1,7],"x":{"a":1}})");
    // Whole numbers and fractions may be mixed in a float list.
    EXPECT_EQ(*cmd::command_arg_f32_list("c", "peaks", b), (std::vector<float>{0.0f, 1.0f, 0.5f}));
    // The first two ids fit an i64, also the negative one, but 3.0 is written as a float and is
    // refused although its value is whole. The caller gets the error alone, with no partial list.
    EXPECT_EQ(
        error_of(cmd::command_arg_i64_list("c", "ids", b)),
        "invalid args `ids` for command `c`: invalid type: floating point `3.0`, expected i64");
    EXPECT_EQ(*cmd::command_arg_u8_list("c", "days", b), (std::vector<std::uint8_t>{1, 7}));
    EXPECT_EQ(error_of(cmd::command_arg_string_list("c", "x", b)),
              "invalid args `x` for command `c`: invalid type: map, expected a sequence");
}

TEST(command_args, records_and_enums) {
    // The cases share one body: slot is complete and carries the extra key enabled, which is
    // ignored, while bad and the second element of list both lack gainDb.
    auto b = body(R"({"slot":{"device":"Mic","gainDb":3,"enabled":true},"bad":{"device":"x"},)"
                  R"("arr":["Mic",3,1],"list":[{"device":"a","gainDb":1},{"device":"b"}],)"
                  R"("scope":"server","mode":{"single":null},"m":"Single","gainDb":1,"gainDb":2})");
    auto slot = cmd::command_arg<Slot>("save_mic_slot", "slot", b);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->device, "Mic");
    EXPECT_EQ(slot->gain_db, 3u);
    EXPECT_EQ(error_of(cmd::command_arg<Slot>("save_mic_slot", "bad", b)),
              "invalid args `bad` for command `save_mic_slot`: missing field `gainDb`");
    // The array has three elements for a record of two fields, and it is this count that is
    // refused.
    EXPECT_EQ(error_of(cmd::command_arg<Slot>("save_mic_slot", "arr", b)),
              "invalid args `arr` for command `save_mic_slot`: invalid length 3, expected fewer "
              "elements in array");
    EXPECT_EQ(
        error_of(cmd::command_arg<Slot>("save_mic_slot", "scope", b)),
        R"(invalid args `scope` for command `save_mic_slot`: invalid type: string "server", expected struct Slot)");
    // One incomplete element fails the whole list, and the message does not say which element it
    // was.
    EXPECT_EQ(error_of(cmd::command_arg<std::vector<Slot>>("c", "list", b)),
              "invalid args `list` for command `c`: missing field `gainDb`");
    // An enum is read from a plain string or, as mode shows, from an object with the variant as
    // its key and null as its value. Variant names are matched with their case, so "Single" is
    // unknown while "single" is not.
    EXPECT_EQ(*cmd::command_arg_playlist_scope("c", "scope", b), PlaylistScope::Server);
    EXPECT_EQ(*cmd::command_arg_loop_mode("c", "mode", b), LoopMode::Single);
    EXPECT_EQ(error_of(cmd::command_arg_loop_mode("c", "m", b)),
              "invalid args `m` for command `c`: unknown variant `Single`, expected one of `none`, "
              "`playlist`, `single`");
    // A key repeated in the body keeps its later value.
    EXPECT_EQ(*cmd::command_arg_u32("c", "gainDb", b), 2u);
    // The outer result says whether reading worked and the inner optional whether there was a
    // value. A missing key is therefore a success that holds nothing.
    auto none = cmd::command_arg_optional<Slot>("c", "absent", b);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

} // namespace
