// Reading and writing the MIDI records: the adjacently tagged target in all its forms, the
// source's checks, and the stored state with its required keys.
#include <gtest/gtest.h>

#include "records/json/reader.hpp"
#include "records/midi_records.hpp"

namespace zorvi::records {
namespace {

// Goes through a parsed value rather than straight from text, so the forms below are tested on the
// value reader. The stored-text reader gets its own cases further down.
Result<MidiTarget> target_of(std::string_view text) {
    auto v = json::parse_json_value(text);
    EXPECT_TRUE(v) << text;
    return json::read_json_value<MidiTarget>(*v);
}

// The tag and its value may come in either order, among unknown keys, or as a two-element array. A
// variant without data accepts a missing or null value, and its tag may also be an object such as
// {"crossfader":null}. Whatever form came in, writing puts the type first, drops the unknown keys
// and leaves out an empty value.
TEST(MidiTarget, ReadsEveryFormAndWritesTheCompactOne) {
    const struct {
        const char *in;
        const char *written;
    } cases[] = {
        {R"({"type":"master_volume"})", R"({"type":"master_volume"})"},
        {R"({"type":"master_volume","value":null})", R"({"type":"master_volume"})"},
        {R"({"value":"A","type":"deck_volume"})", R"({"type":"deck_volume","value":"A"})"},
        {R"({"x":1,"type":{"crossfader":null},"y":[]})", R"({"type":"crossfader"})"},
        {R"(["crossfader",null])", R"({"type":"crossfader"})"},
        {R"({"type":"dsp_param","value":{"key":"ceiling","index":0,"other":1}})",
         R"({"type":"dsp_param","value":{"index":0,"key":"ceiling"}})"},
        {R"(["transport_play","B"])", R"({"type":"transport_play","value":"B"})"},
        {R"({"type":"pad_trigger","value":"12"})", R"({"type":"pad_trigger","value":"12"})"},
    };
    for (const auto &c : cases) {
        auto t = target_of(c.in);
        ASSERT_TRUE(t) << c.in << ": " << t.error().message;
        // A failed write turns into "?", which equals none of the expected texts, so it shows up
        // as a plain mismatch.
        EXPECT_EQ(json::to_json_string(*t).value_or("?"), c.written) << c.in;
    }
}

// The messages are compared whole, so the order of the listed variants and the quoting are part of
// the contract. Variant names are case-sensitive and use underscores. A missing type is reported
// even when a value is present, because the value means nothing without its tag.
TEST(MidiTarget, RefusesWithTheReaderTexts) {
    const struct {
        const char *in;
        const char *error;
    } cases[] = {
        {R"({"type":"PadTrigger","value":"1"})",
         "unknown variant `PadTrigger`, expected one of `pad_trigger`, `deck_volume`, "
         "`master_volume`, `crossfader`, `mic_gain`, `dsp_param`, `transport_play`, "
         "`transport_stop`"},
        {R"({"type":"deck_volume"})", "missing field `value`"},
        {R"({"value":"A"})", "missing field `type`"},
        {R"({})", "missing field `type`"},
        {R"({"type":"master_volume","value":0})",
         "invalid type: integer `0`, expected unit variant MidiTarget::MasterVolume"},
        {R"({"type":"dsp_param","value":[0,"ceiling"]})",
         "invalid type: sequence, expected struct variant MidiTarget::DspParam"},
        {R"({"type":"dsp_param","value":{"key":"ratio"}})", "missing field `index`"},
        {R"({"type":"deck_volume","value":1})", "invalid type: integer `1`, expected a string"},
        {R"(["crossfader"])", "invalid length 1, expected adjacently tagged enum MidiTarget"},
        {R"([])", "invalid length 0, expected adjacently tagged enum MidiTarget"},
        {R"("crossfader")",
         "invalid type: string \"crossfader\", expected adjacently tagged enum MidiTarget"},
    };
    for (const auto &c : cases) {
        auto t = target_of(c.in);
        ASSERT_FALSE(t) << c.in;
        EXPECT_EQ(t.error().message, c.error) << c.in;
    }
}

TEST(MidiState, ReadsBothFormsAndNeedsBothKeys) {
    // The keys arrive with open_ports first but are written with mappings first, so the output
    // order doesn't depend on the input.
    auto obj = json::parse_json<MidiState>(
        R"({"open_ports":["X"],"mappings":[{"id":"m","source":{"channel":1,"msg_type":"cc",)"
        R"("number":7},"target":{"type":"crossfader"}}]})");
    ASSERT_TRUE(obj) << obj.error().message;
    EXPECT_EQ(json::to_json_string(*obj).value_or("?"),
              R"({"mappings":[{"id":"m","source":{"channel":1,"msg_type":"cc","number":7},)"
              R"("target":{"type":"crossfader"}}],"open_ports":["X"]})");
    // In the array form position replaces the keys: mappings come first, then open_ports.
    auto arr = json::parse_json<MidiState>(R"([[],["X"]])");
    ASSERT_TRUE(arr) << arr.error().message;
    EXPECT_EQ(arr->open_ports, std::vector<std::string>({"X"}));
    // An absent list is an error and is not taken as empty.
    auto without = json::parse_json<MidiState>(R"({"mappings":[]})");
    ASSERT_FALSE(without);
    EXPECT_NE(without.error().message.find("missing field `open_ports`"), std::string::npos)
        << without.error().message;
    // Repeats are seen in stored text only (a parsed value keeps one member per key).
    for (auto [text, error] :
         {std::pair{R"({"type":"crossfader","value":null,"type":1})", "duplicate field `type`"},
          std::pair{R"({"value":1,"value":2,"type":"crossfader"})", "duplicate field `value`"}}) {
        // This reads straight from text, where a second key is still visible. The repeated "type"
        // holds a number, yet the error is about the duplicate, not the wrong type. In the other
        // text the second "value" is refused even though no tag has been read yet.
        auto dup = json::parse_json<MidiTarget>(text);
        ASSERT_FALSE(dup) << text;
        EXPECT_NE(dup.error().message.find(error), std::string::npos) << dup.error().message;
    }
    // The value comes before the type, so what it should be is not known until the tag is reached.
    // The leading space and the nested unknown member must be skipped without upsetting that.
    auto stored =
        json::parse_json<MidiTarget>(R"( {"x":[1,{"y":2}],"value":"B","type":"transport_stop"})");
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(stored->text, "B");
}

// Both calls get the same empty arguments, so any difference between the ids comes from their
// random part. A UUID text is 32 hex digits plus 4 hyphens, 36 characters in all. Index 14 follows
// the groups of 8 and 4 digits and their two hyphens, and holds the version digit.
TEST(MidiMapping, FreshIdsAreVersionFourUuids) {
    auto a = MidiMapping::new_with_random_id({}, {});
    auto b = MidiMapping::new_with_random_id({}, {});
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(a->id.size(), 36u);
    EXPECT_EQ(a->id[14], '4');
}

} // namespace
} // namespace zorvi::records
