// Smart-playlist records: what the readers accept from the page and from stored rows, the
// messages of what they refuse, and the row and JSON forms they write.
#include "records/json/reader.hpp"
#include "records/json/record.hpp"
#include "records/smart_playlist_records.hpp"

#include <gtest/gtest.h>

namespace zorvi::records {
namespace {

// Callers must pass valid JSON, as the parsed value is used right after the check. An unexpected
// success returns "<read>", which matches no error text and so fails the comparison with a clear
// message.
template <class T> std::string read_error(std::string_view text) {
    auto v = json::parse_json_value(text);
    EXPECT_TRUE(v) << text;
    auto r = json::read_json_value<T>(*v);
    return r ? "<read>" : r.error().text();
}

// Falls back to a default T after a failed read, so T must be default constructible; the failure
// itself has already been reported with the text and the error.
template <class T> T read_ok(std::string_view text) {
    auto v = json::parse_json_value(text);
    EXPECT_TRUE(v) << text;
    auto r = json::read_json_value<T>(*v);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().text());
    return r ? *r : T{};
}

// The shortest accepted behaviour: preferHarmonic is required and both repeat limits may be
// absent.
constexpr std::string_view kBehaviour = R"({"preferHarmonic":false})";

// Enum values may be given as a plain string or as an object with one key and a null, such as
// {"or":null}.
TEST(SmartPlaylistRecords, ReadersFillDefaultsAndAcceptBothEnumForms) {
    // No weight is given, so 1.0 is expected; mode is written out because it has no default when
    // read.
    auto c = read_ok<RuleCondition>(
        R"({"field":"bpm","operator":"between","value":"120","value2":"130","mode":"soft"})");
    EXPECT_EQ(c, (RuleCondition{RuleField::Bpm, RuleOperator::Between, "120", "130",
                                ConditionMode::Soft, 1.0}));
    // Five elements are enough, since the weight is the last one and may be missing. The null
    // keeps the place of value2.
    EXPECT_EQ(read_ok<RuleCondition>(R"(["title","contains","rock",null,"hard"])"),
              (RuleCondition{RuleField::Title, RuleOperator::Contains, "rock", std::nullopt,
                             ConditionMode::Hard, 1.0}));
    EXPECT_EQ(
        read_ok<RuleCondition>(
            R"({"field":{"title":null},"operator":{"isOneOf":null},"value":"","mode":"hard","weight":2})")
            .weight,
        2.0);
    // count is absent here and becomes 1, not the number of conditions, which is zero.
    auto g = read_ok<RuleGroup>(R"({"logic":{"or":null},"conditions":[]})");
    EXPECT_EQ(g, (RuleGroup{GroupLogic::Or, {}, 1}));
    // An explicit 0 is kept and not replaced by the default of 1.
    EXPECT_EQ(read_ok<RuleGroup>(R"({"logic":"and","conditions":[],"count":0})").count, 0u);
    EXPECT_EQ(read_ok<PlaybackBehaviour>(R"({"trackRepeatMins":60,"preferHarmonic":true})"),
              (PlaybackBehaviour{60, std::nullopt, true}));
    // Six of seven elements: the fallback id at the end may be left out, and the behaviour is read
    // as an object inside the array.
    auto u = read_ok<SmartPlaylistUpdate>(R"(["n","d","script",[],"s1",{"preferHarmonic":false}])");
    EXPECT_EQ(u.rule_mode, RuleMode::Script);
    EXPECT_EQ(u.script_id, "s1");
    EXPECT_FALSE(u.fallback_id);
    // The view is copied into a std::string because the joined text is built with string
    // operator+.
    auto full = read_ok<SmartPlaylistUpdate>(
        R"({"name":"n","description":"","ruleMode":"rules","ruleGroups":[],"behaviour":)" +
        std::string(kBehaviour) + "}");
    EXPECT_FALSE(full.script_id);
}

// Expected texts are complete apart from the field-name case, where the list of variants is long
// and its beginning is enough.
TEST(SmartPlaylistRecords, RefusalsNameWhatIsWrong) {
    EXPECT_EQ(
        read_error<RuleCondition>(R"({"field":"bpm","operator":"is","value":120,"mode":"hard"})"),
        "invalid type: integer `120`, expected a string");
    // Both field and mode are missing, and the one that comes first in field order is named. Once
    // field is present, the next check names mode.
    EXPECT_EQ(read_error<RuleCondition>(R"({"operator":"is","value":"1"})"),
              "missing field `field`");
    EXPECT_EQ(read_error<RuleCondition>(R"({"field":"bpm","operator":"is","value":"1"})"),
              "missing field `mode`");
    // Four elements end before mode, which is required, so the array is refused with the full
    // length of 6; the same array with a mode added reads in the test above.
    EXPECT_EQ(read_error<RuleCondition>(R"(["title","contains","rock",null])"),
              "invalid length 4, expected struct RuleCondition with 6 elements");
    // Leaving the weight out gives the default, but an explicit null is not treated as left out.
    EXPECT_EQ(read_error<RuleCondition>(
                  R"({"field":"bpm","operator":"is","value":"1","mode":"hard","weight":null})"),
              "invalid type: null, expected f64");
    // Names are matched with their case: "Title" is not "title", and likewise "AND" and "Rules"
    // below are refused.
    EXPECT_NE(
        read_error<RuleCondition>(R"({"field":"Title","operator":"is","value":"1","mode":"hard"})")
            .find("unknown variant `Title`, expected one of `title`, `artist`"),
        std::string::npos);
    EXPECT_EQ(read_error<RuleGroup>(R"({"logic":"AND","conditions":[]})"),
              "unknown variant `AND`, expected `and` or `or`");
    EXPECT_EQ(read_error<RuleGroup>(R"({"logic":"and","conditions":[],"count":-1})"),
              "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(read_error<RuleGroup>(R"({"logic":"and","conditions":[],"count":1.5})"),
              "invalid type: floating point `1.5`, expected u32");
    EXPECT_EQ(read_error<PlaybackBehaviour>("{}"), "missing field `preferHarmonic`");
    // The text stops right after the ruleMode key, so each use has to supply the value, the
    // remaining keys and the closing brace.
    const std::string update_head = R"({"name":"n","description":"","ruleMode":)";
    EXPECT_EQ(read_error<SmartPlaylistUpdate>(
                  update_head + R"("Rules","ruleGroups":[],"behaviour":{"preferHarmonic":false}})"),
              "unknown variant `Rules`, expected `rules` or `script`");
    EXPECT_EQ(read_error<SmartPlaylistUpdate>(update_head + R"("rules","ruleGroups":[]})"),
              "missing field `behaviour`");
    // description may be empty text but not null, unlike the two optional ids.
    EXPECT_EQ(
        read_error<SmartPlaylistUpdate>(
            R"({"name":"n","description":null,"ruleMode":"rules","ruleGroups":[],"behaviour":{"preferHarmonic":false}})"),
        "invalid type: null, expected a string");
    EXPECT_EQ(read_error<SmartPlaylistUpdate>(R"(["n","d","rules",[]])"),
              "invalid length 4, expected struct SmartPlaylistUpdate with 7 elements");
}

// Stored rows are read without an error path: a column that does not parse gets its default, and
// the playlist is still returned.
TEST(SmartPlaylistRecords, StoredRowsReadWithDefaultsWhereTheyDoNotParse) {
    // "SCRIPT" has the wrong case, "{}" lacks the required preferHarmonic, and -1 does not fit an
    // unsigned time. These become the rules mode, the default behaviour and 0, while the script id
    // stays in the row untouched.
    SmartPlaylistRow row{"id1",    "Drive", "",   R"([{"logic":"and","conditions":[],"count":1}])",
                         "SCRIPT", "s",     "{}", std::nullopt,
                         5,        -1};
    auto p = SmartPlaylist::from_row(row);
    EXPECT_EQ(p.rule_mode, RuleMode::Rules);
    // The stored group was read, not replaced: its logic "and", empty conditions and count of 1
    // are simply the values of a default group.
    EXPECT_EQ(p.rule_groups, (std::vector<RuleGroup>{RuleGroup{}}));
    EXPECT_EQ(p.behaviour, PlaybackBehaviour{});
    EXPECT_EQ(p.created_at, 5u);
    EXPECT_EQ(p.updated_at, 0u);
    row.rule_mode = "script";
    // Valid JSON of the wrong shape: an object where a list of groups is expected, so the playlist
    // ends up with no groups.
    row.rules_json = "{}";
    row.behaviour_json = R"({"trackRepeatMins":5,"preferHarmonic":true})";
    p = SmartPlaylist::from_row(row);
    EXPECT_EQ(p.rule_mode, RuleMode::Script);
    EXPECT_TRUE(p.rule_groups.empty());
    EXPECT_EQ(p.behaviour, (PlaybackBehaviour{5, std::nullopt, true}));
    // Written back, the same playlist reads again.
    p.rule_groups = {RuleGroup{GroupLogic::Or,
                               {RuleCondition{RuleField::Category, RuleOperator::IsNot, "Ads",
                                              R"(["/m/"])", ConditionMode::Soft, -0.5}},
                               3}};
    p.updated_at = 9;
    // The group set above carries a value2 with brackets and quotes of its own, which has to
    // survive being escaped inside the rules text, and a negative weight, which is kept as given.
    auto again = p.to_row();
    EXPECT_EQ(again.rule_mode, "script");
    EXPECT_EQ(again.behaviour_json,
              R"({"trackRepeatMins":5,"artistRepeatMins":null,"preferHarmonic":true})");
    // Compares the complete playlist, so any column lost or altered between to_row and from_row
    // fails here.
    EXPECT_EQ(SmartPlaylist::from_row(again), p);
}

// Fixes the key order of the full playlist, its summary and a single condition by comparing the
// complete texts.
TEST(SmartPlaylistRecords, WrittenKeysFollowTheDeclaredOrder) {
    SmartPlaylist p;
    p.id = "x";
    p.rule_groups = {RuleGroup{}};
    EXPECT_EQ(
        *json::to_json_string(p),
        R"({"id":"x","name":"","description":"","isStandby":false,"ruleMode":"rules",)"
        R"("ruleGroups":[{"logic":"and","conditions":[],"count":1}],"scriptId":null,)"
        R"("behaviour":{"trackRepeatMins":null,"artistRepeatMins":null,"preferHarmonic":false},)"
        R"("fallbackId":null,"createdAt":0,"updatedAt":0})");
    // Set after the first check so that the summary carries values other than the defaults.
    p.is_standby = true;
    p.fallback_id = "f";
    // The summary keeps identity, state, ids and times but leaves out ruleGroups and behaviour,
    // although the playlist it was made from has a group.
    EXPECT_EQ(*json::to_json_string(SmartPlaylistSummary::from_smart_playlist(p)),
              R"({"id":"x","name":"","description":"","isStandby":true,"ruleMode":"rules",)"
              R"("scriptId":null,"fallbackId":"f","createdAt":0,"updatedAt":0})");
    // The empty braces leave value2 unset. The infinite weight has no JSON form and is written as
    // null.
    RuleCondition c{RuleField::DurationSecs,
                    RuleOperator::NotContains,
                    "v",
                    {},
                    ConditionMode::Hard,
                    std::numeric_limits<double>::infinity()};
    EXPECT_EQ(*json::to_json_string(c),
              R"({"field":"durationSecs","operator":"notContains","value":"v","value2":null,)"
              R"("mode":"hard","weight":null})");
}

} // namespace
} // namespace zorvi::records
