/*
 * Checks how schedule blocks, their repeat rules, triggers and conditions, and station programmes
 * are read from JSON, written back and stored in rows. Block and programme texts are parsed into a
 * JsonValue first and then read as a record, while the rule and trigger parsers take raw text.
 * JSON readers refuse bad input with an exact message; the row reader is lenient and drops a
 * nested part whose text it cannot read.
 */
#include "records/schedule_records.hpp"

#include "records/json/reader.hpp"
#include "records/json/writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvi::records {
namespace {

// Reports unparsable text as a test failure and goes on with a default value, so the error texts
// compared later come from the record reader and not from the JSON syntax.
json::JsonValue schedule_records_parse(std::string_view text) {
    auto v = json::parse_json_value(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::JsonValue{};
}

// The seven keys a block must have, without braces so that block_text can add more keys behind
// them.
constexpr const char *kRequired =
    R"("id":"k","date":"2025-01-01","label":"News","blockType":"file","startMinute":600,)"
    R"("durationMinutes":30,"locked":false)";

// Wraps the required keys in braces, with extra as further "key":value pairs. The comma is added
// only when there is something to follow, as a trailing comma would be invalid JSON.
std::string block_text(std::string extra) {
    std::string t = "{";
    t += kRequired;
    if (!extra.empty())
        t += "," + extra;
    return t + "}";
}

// The reader stops at the first problem and reports that one alone; with both id and date missing,
// the message names id.
TEST(schedule_records, BlockReaderRefusesBadInputWithOneText) {
    struct Case {
        const char *name;
        std::string text;
        std::string error; // empty: reads
    };
    // The two start-minute rows overwrite the "600" in the text. block_text("") gives the same
    // string on both calls, so the position found in one fits the other. The last row must read:
    // the unknown key is skipped, an enum may be written as {"monthly":null}, and a dayOfMonth of
    // 0 is not range-checked.
    const std::vector<Case> cases = {
        {"without locked",
         R"({"id":"k","date":"d","label":"l","blockType":"file","startMinute":1,"durationMinutes":1})",
         "missing field `locked`"},
        {"without id and date, id is named", R"({"label":"l"})", "missing field `id`"},
        {"interrupt null", block_text(R"("interrupt":null)"),
         "invalid type: null, expected a boolean"},
        {"negative start", block_text("").replace(block_text("").find("600"), 3, "-5"),
         "invalid value: integer `-5`, expected u32"},
        {"fractional start", block_text("").replace(block_text("").find("600"), 3, "1.5"),
         "invalid type: floating point `1.5`, expected u32"},
        {"daysOfWeek null", block_text(R"("recurring":{"frequency":"weekly","daysOfWeek":null})"),
         "invalid type: null, expected a sequence"},
        {"frequency with a capital", block_text(R"("recurring":{"frequency":"Weekly"})"),
         "unknown variant `Weekly`, expected one of `daily`, `weekly`, `monthly`"},
        {"rule without frequency", block_text(R"("recurring":{})"), "missing field `frequency`"},
        {"rule as a string", block_text(R"("recurring":"daily")"),
         "invalid type: string \"daily\", expected struct RecurringRule"},
        {"day above u8", block_text(R"("recurring":{"frequency":"weekly","daysOfWeek":[256]})"),
         "invalid value: integer `256`, expected u8"},
        {"condition array too long", block_text(R"("condition":["queueEmpty","x"])"),
         "invalid length 2, expected fewer elements in array"},
        {"condition array empty", block_text(R"("condition":[])"),
         "invalid length 0, expected struct ScheduleCondition with 1 element"},
        {"odd values read as given",
         block_text(
             R"("startMinute2":1,"recurring":{"frequency":{"monthly":null},"dayOfMonth":0})"),
         ""},
    };
    for (const auto &c : cases) {
        auto b = json::read_json_value<ScheduleBlock>(schedule_records_parse(c.text));
        // The error is opened only when there is no block; a wrongly accepted text shows up as
        // "(read)" in the comparison and not as an access to a missing error.
        if (c.error.empty())
            EXPECT_TRUE(b.has_value()) << c.name << ": " << (b ? "" : b.error().message);
        else
            EXPECT_EQ(b ? std::string("(read)") : b.error().message, c.error) << c.name;
    }
}

// Empty block fields are written as null so that all 21 keys appear, whereas a rule leaves out
// daysOfWeek when it has no days.
TEST(schedule_records, BlockWritesAllKeysAndRulesLeaveOutEmptyDays) {
    auto b = json::read_json_value<ScheduleBlock>(schedule_records_parse(block_text("")));
    ASSERT_TRUE(b);
    // interrupt is missing from the input and is written as false: absent means the default,
    // although an explicit null is refused for this key.
    EXPECT_EQ(*json::to_json_string(*b),
              R"({"id":"k","date":"2025-01-01","label":"News","blockType":"file",)"
              R"("startMinute":600,"durationMinutes":30,"color":null,"locked":false,"path":null,)"
              R"("fileId":null,"playlistId":null,"artist":null,"timezone":null,)"
              R"("tzOffsetMinutes":null,"lastExecutedAt":null,"interrupt":false,)"
              R"("playMode":null,"recurring":null,"trigger":null,"condition":null,)"
              R"("programId":null})");

    struct Rule {
        const char *stored;
        const char *written;
    };
    // A missing day list and an empty one give the same text, so the difference is gone after one
    // write. The last row is the array form, whose elements are frequency, days, day of month and
    // end date.
    const Rule rules[] = {
        {R"({"frequency":"weekly"})", R"({"frequency":"weekly","dayOfMonth":null,"until":null})"},
        {R"({"frequency":"weekly","daysOfWeek":[]})",
         R"({"frequency":"weekly","dayOfMonth":null,"until":null})"},
        {R"({"frequency":"weekly","daysOfWeek":[1,3]})",
         R"({"frequency":"weekly","daysOfWeek":[1,3],"dayOfMonth":null,"until":null})"},
        {R"(["monthly",[7],31,"2025-12-31"])",
         R"({"frequency":"monthly","daysOfWeek":[7],"dayOfMonth":31,"until":"2025-12-31"})"},
    };
    for (const auto &r : rules) {
        auto rule = parse_json_recurring_rule(r.stored);
        ASSERT_TRUE(rule) << r.stored;
        EXPECT_EQ(*json::to_json_string(*rule), r.written);
    }
    // A rule array with the frequency alone is too short even though the object form needs no more
    // than that key, and characters after a complete trigger make the whole text unreadable.
    EXPECT_FALSE(parse_json_recurring_rule(R"(["daily"])"));
    EXPECT_FALSE(parse_json_schedule_trigger(R"({"triggerType":"playQueue"} x)"));
}

// Of the 21 array positions only the last, programId, may be missing.
TEST(schedule_records, ArrayFormOfTwentyElementsHasNoProgramme) {
    // Twenty elements, ending with the null for condition. The true is the sixteenth, which is the
    // position of interrupt, so a field added or moved in front of it would shift the value and
    // fail the check below.
    const std::string twenty =
        R"(["k","2025-01-01","News","file",600,30,null,false,"/a.wav",null,null,null,null,)"
        R"(null,null,true,null,null,null,null])";
    auto b = json::read_json_value<ScheduleBlock>(schedule_records_parse(twenty));
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_TRUE(b->interrupt);
    EXPECT_FALSE(b->program_id);
    // This one ends right after interrupt. What is missing could be null in an object, but an
    // array this short is still refused.
    auto sixteen = json::read_json_value<ScheduleBlock>(schedule_records_parse(
        R"(["k","d","l","f",1,1,null,false,null,null,null,null,null,null,null,false])"));
    ASSERT_FALSE(sixteen);
    EXPECT_EQ(sixteen.error().message,
              "invalid length 16, expected struct ScheduleBlock with 21 elements");
}

// Reading accepts snake_case and camelCase keys; writing uses snake_case, and so do the error
// messages.
TEST(schedule_records, ProgrammeReadsEitherSpellingAndNamesTheSnakeKey) {
    // Three keys are enough, and the written text shows what fills the rest: category "General",
    // the colour, 60 minutes, and empty text or null elsewhere.
    auto minimal = json::read_json_value<DbStationProgram>(
        schedule_records_parse(R"({"id":"p","title":"T","slug":"s"})"));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*json::to_json_string(*minimal),
              R"({"id":"p","title":"T","slug":"s","description":"","host_name":"",)"
              R"("artwork_url":null,"category":"General","color":"#f97316",)"
              R"("default_duration_mins":60,"auto_record":false,"created_at":"","updated_at":""})");
    auto camel = json::read_json_value<DbStationProgram>(schedule_records_parse(
        R"({"id":"p","title":"T","slug":"s","defaultDurationMins":90,"autoRecord":true})"));
    ASSERT_TRUE(camel);
    EXPECT_EQ(camel->default_duration_mins, 90);
    EXPECT_TRUE(camel->auto_record);

    // Both spellings stand for one field, so giving hostName and host_name together counts as a
    // duplicate, reported under the snake_case name.
    const std::pair<const char *, const char *> bad[] = {
        {R"({"id":"p","title":"T","slug":"s","hostName":"a","host_name":"b"})",
         "duplicate field `host_name`"},
        {R"({"id":"p","title":"T"})", "missing field `slug`"},
        {R"({"id":"p","title":"T","slug":"s","default_duration_mins":45.5})",
         "invalid type: floating point `45.5`, expected i64"},
        {R"(["p","T"])", "invalid length 2, expected struct DbStationProgram with 12 elements"},
    };
    for (auto [text, error] : bad) {
        auto p = json::read_json_value<DbStationProgram>(schedule_records_parse(text));
        EXPECT_EQ(p ? std::string("(read)") : p.error().message, error) << text;
    }
}

// In a row the rule, trigger and condition are held as JSON text. A block with all three must come
// back equal, and damage to one text must leave the other two readable.
TEST(schedule_records, RowColumnsRoundTripAndUnreadableTextsDropOnlyTheirField) {
    auto b = json::read_json_value<ScheduleBlock>(schedule_records_parse(
        block_text(R"("recurring":{"frequency":"daily"},"trigger":{"triggerType":"runScript"},)"
                   R"("condition":{"conditionType":"queueEmpty"},"programId":"p")")));
    ASSERT_TRUE(b);
    ScheduleBlockRow row = encode_json_columns(*b);
    EXPECT_EQ(row.recurring_json, R"({"frequency":"daily","dayOfMonth":null,"until":null})");
    EXPECT_EQ(row.trigger_json, R"({"triggerType":"runScript","scriptId":null,"delaySecs":null})");
    EXPECT_EQ(row.condition_json, R"({"conditionType":"queueEmpty"})");
    // Equality after encoding and decoding covers the whole block, including fields that are not
    // looked at one by one here.
    EXPECT_EQ(block_from_row(row), *b);

    row.trigger_json = "{not json";
    // The row column is 64 bits wide and the block field 32. The value 4294967296 + 5 keeps its
    // low 32 bits, so 5 comes back and no error is raised.
    row.start_minute = (std::int64_t{1} << 32) + 5;
    ScheduleBlock back = block_from_row(row);
    EXPECT_FALSE(back.trigger);
    EXPECT_TRUE(back.recurring);
    EXPECT_TRUE(back.condition);
    EXPECT_EQ(back.start_minute, 5u);

    // The id is cut at the first "_r_", not the last: "a_r_b_r_c" gives "a". An id without that
    // marker is returned whole.
    EXPECT_EQ(base_block_id("X_r_2025-01-05"), "X");
    EXPECT_EQ(base_block_id("a_r_b_r_c"), "a");
    EXPECT_EQ(base_block_id("plain"), "plain");
}

} // namespace
} // namespace zorvi::records
