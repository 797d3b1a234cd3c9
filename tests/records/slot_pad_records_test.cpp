// Input-slot and cart-pad records as the page sends them.
#include "records/slot_pad_records.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zorvi::records {
namespace {

using json::parse_json;
using json::to_json_string;

// Gives an empty string for a successful read, so a case that should fail but does not shows up as
// text lacking the wanted words.
template <class T> std::string error_of(const Result<T> &r) {
    return r ? "" : r.error().message;
}
// Turns a failed write into a visible marker, so a comparison fails with readable text and there
// is no empty result to open.
std::string slot_pad_records_written(const auto &record) {
    return to_json_string(record).value_or("<failed>");
}

// Covers both input forms and the single output form, in which missing optionals are written as
// null.
TEST(SlotPadRecords, MicSlotReadsObjectsAndArraysAndWritesEveryKey) {
    // Leaves out deviceName, which reads as empty, and carries an "enabled" key the record does
    // not have, which is skipped and not written back. The gain of 1 is a whole number here and
    // comes out as 1.0.
    auto stream = parse_json<DbMicSlotConfig>(
        R"({"slotKey":"mic2","label":"Web","slotType":"stream","url":"http://x/s","gain":1,)"
        R"("sortOrder":3,"enabled":true})");
    ASSERT_TRUE(stream) << stream.error().message;
    EXPECT_EQ(*stream,
              (DbMicSlotConfig{"mic2", "Web", "stream", std::nullopt, "http://x/s", 1.0f, 3}));
    EXPECT_EQ(slot_pad_records_written(*stream),
              R"({"slotKey":"mic2","label":"Web","slotType":"stream","deviceName":null,)"
              R"("url":"http://x/s","gain":1.0,"sortOrder":3})");

    // Array elements follow the key order of the written object. An optional field in the middle
    // needs an explicit null to hold its place, and a negative sort order is accepted.
    auto array = parse_json<DbMicSlotConfig>(R"(["mic1","Mic","microphone","USB",null,0.5,-1])");
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_EQ(*array,
              (DbMicSlotConfig{"mic1", "Mic", "microphone", "USB", std::nullopt, 0.5f, -1}));

    // NaN cannot be written in JSON, so the writer puts null for the gain, a field that is not
    // optional.
    DbMicSlotConfig nan_gain = *array;
    nan_gain.gain = std::nanf("");
    EXPECT_NE(slot_pad_records_written(nan_gain).find(R"("gain":null)"), std::string::npos);
}

// Each read is done while the table is being built, so the rows hold finished error texts and can
// mix record types.
TEST(SlotPadRecords, ReadFailuresNameTheFirstProblem) {
    // Lacks two required keys, isLoop and gain. The error must name isLoop, which comes first in
    // field order.
    const std::string pad_without_loop_or_gain =
        R"({"id":"p","bankId":"b","title":"t","filePath":"/f.wav","durationSecs":2,)"
        R"("colorHex":"#fff","category":"","keyboardShortcut":"","fadeInMs":0,"fadeOutMs":0,)"
        R"("sortOrder":0})";
    // The 12-element pad lacks the final sortOrder, and unlike some other records a pad has no
    // element that may be left out. 2147483648 is one more than an i32 can hold. The last row
    // reads from a parsed JsonValue and not from text, so it covers the length check of that path.
    struct Case {
        const char *name;
        std::string error; // empty when the read succeeded
        const char *wanted;
    } cases[] = {
        {"pad missing isLoop and gain", error_of(parse_json<DbCartPad>(pad_without_loop_or_gain)),
         "missing field `isLoop`"},
        {"pad array of 12",
         error_of(parse_json<DbCartPad>(R"(["p","b","t","/f",1,"c","","",0,0,false,1])")),
         "struct DbCartPad with 13 elements"},
        {"pad fraction fade",
         error_of(parse_json<DbCartPad>(R"(["p","b","t","/f",1,"c","","",0.5,0,false,1,0])")),
         "i64"},
        {"slot without sortOrder",
         error_of(
             parse_json<DbMicSlotConfig>(R"({"slotKey":"m","label":"l","slotType":"x","gain":1})")),
         "missing field `sortOrder`"},
        {"slot sortOrder beyond i32",
         error_of(parse_json<DbMicSlotConfig>(
             R"({"slotKey":"m","label":"l","slotType":"x","gain":1,"sortOrder":2147483648})")),
         "i32"},
        {"slot value array of 8",
         error_of(json::read_json_value<DbMicSlotConfig>(
             *json::parse_json_value(R"(["m","l","x",null,null,1,0,9])"))),
         "fewer elements in array"},
    };
    // Searches for the wanted part inside the message, because the text reader may add more around
    // it.
    for (const auto &c : cases)
        EXPECT_NE(c.error.find(c.wanted), std::string::npos) << c.name << ": " << c.error;
}

// All thirteen fields are given distinct or telling values, so two fields swapped in the reader
// would not go unnoticed. The negative fade-out is kept as it is, and the extra key is skipped.
TEST(SlotPadRecords, PadReadsAllThirteenFields) {
    auto pad = parse_json<DbCartPad>(
        R"({"id":"p","bankId":"b","title":"Jingle","filePath":"/j.wav","durationSecs":2,)"
        R"("colorHex":"#f00","category":"ids","keyboardShortcut":"F1","fadeInMs":10,)"
        R"("fadeOutMs":-20,"isLoop":true,"gain":0.5,"sortOrder":7,"extra":[1]})");
    ASSERT_TRUE(pad) << pad.error().message;
    EXPECT_EQ(*pad, (DbCartPad{"p", "b", "Jingle", "/j.wav", 2.0, "#f00", "ids", "F1", 10, -20,
                               true, 0.5, 7}));
}

} // namespace
} // namespace zorvi::records
