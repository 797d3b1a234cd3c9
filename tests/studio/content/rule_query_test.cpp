// Rule groups as library queries: every case runs the builder's WHERE text and binds against a
// real library.db, and the same WHERE with the same values through the sqlite3 tool.
#include "library_fixture.hpp"
#include "studio/content/rule_query.hpp"
#include "studio/content/selection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorvi::studio {
namespace {

using records::ConditionMode;
using records::GroupLogic;
using records::RuleCondition;
using records::RuleField;
using records::RuleGroup;
using records::RuleOperator;

// Passed both to the fixture and to the builder, in milliseconds. Day conditions count back from
// it, so the expected rows do not depend on the wall clock.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Builds a hard condition of weight 1. Leaving out value2 passes nullopt, which is a case of its
// own below: a Between with one bound and a Category without folders.
RuleCondition hard(RuleField f, RuleOperator op, std::string value,
                   std::optional<std::string> value2 = std::nullopt) {
    return RuleCondition{f, op, std::move(value), std::move(value2), ConditionMode::Hard, 1.0};
}

// Turns a bound value into SQL text, because the sqlite3 tool gets finished literals where the
// builder binds typed values. The order of the checks matters: the final std::get takes for
// granted that only a string is left.
std::string literal(const BoundValue &v) {
    if (const auto *i = std::get_if<std::int64_t>(&v))
        return std::to_string(*i);
    // Seventeen significant digits are enough to read back the same double. The e0 suffix keeps
    // the literal a REAL: 120.0 prints as 120, which SQLite would take for an integer, while 120e0
    // stays floating point.
    if (const auto *d = std::get_if<double>(&v))
        return fmt::format("{:.17g}e0", *d);
    std::string out = "'";
    // A quote inside an SQL string is written twice, so it's becomes 'it''s'.
    for (char c : std::get<std::string>(v)) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// Runs one group through the whole path, from playlist to entries, and cuts each path down to its
// letter: position 3 of "/m/a" is "a". A build error is recorded as a test failure here and gives
// an empty list, so a case that expects no rows cannot pass by failing.
std::vector<std::string> builder_paths(const test::SmartLibrary &lib, const RuleGroup &g) {
    records::SmartPlaylist p;
    p.rule_groups = {g};
    auto entries = build_smart_playlist_sql(p, *lib.db, kNow);
    EXPECT_TRUE(entries) << entries.error().text();
    std::vector<std::string> out;
    // EXPECT_TRUE does not leave the function, so the result needs this second check before it is
    // dereferenced.
    if (entries)
        for (const auto &e : *entries)
            out.push_back(e.path.substr(3, 1));
    return out;
}

// Each case is checked twice against the same list: through the full selection, and through the
// bare WHERE text run by a separate SQLite program. A slip in binding shows up as a difference
// between the two.
TEST(RuleQuery, EachHardConditionSelectsTheSameRowsAsTheSqliteTool) {
    struct Case {
        RuleCondition condition;
        std::vector<std::string> want; // track letters in title order
    };
    // The whole library in title order is c, d, e, a, b, so a result sorted by path would fail.
    // Some less obvious rows: "R_ck" finds what "rock" finds, as the underscore is a LIKE
    // wildcard; Between accepts its bounds in either order; Explicit ignores case but not spaces,
    // so " true" counts as not true; Category reads path prefixes from the JSON in value2, and
    // with none it selects nothing, even for IsNot.
    const std::vector<Case> cases = {
        {hard(RuleField::Title, RuleOperator::Contains, "rock"), {"a", "b"}},
        {hard(RuleField::Title, RuleOperator::Contains, "50%"), {"d"}},
        {hard(RuleField::Title, RuleOperator::Contains, "R_ck"), {"a", "b"}},
        {hard(RuleField::Artist, RuleOperator::NotContains, "artist a"), {"c", "d", "b"}},
        {hard(RuleField::Artist, RuleOperator::Is, "Artist A"), {"e", "a"}},
        {hard(RuleField::Artist, RuleOperator::IsNot, "Artist A"), {"c", "d", "b"}},
        {hard(RuleField::Artist, RuleOperator::IsOneOf, " Artist B ,Artist C"), {"c", "b"}},
        {hard(RuleField::Artist, RuleOperator::IsNotOneOf, "Artist B, Artist C"), {"d", "e", "a"}},
        {hard(RuleField::Genres, RuleOperator::IsOneOf, "pop"), {"c"}},
        {hard(RuleField::Genres, RuleOperator::Contains, "Rock, , Jazz"), {"e", "a", "b"}},
        {hard(RuleField::Genres, RuleOperator::NotContains, "Rock"), {"c", "d", "e"}},
        {hard(RuleField::Bpm, RuleOperator::GreaterThan, "120"), {"d", "b"}},
        {hard(RuleField::Bpm, RuleOperator::Between, "125", "100"), {"d", "a"}},
        {hard(RuleField::Bpm, RuleOperator::Between, "95"), {"c"}},
        {hard(RuleField::Bpm, RuleOperator::Is, "120"), {"a"}},
        {hard(RuleField::AddedAtDays, RuleOperator::LessThan, "7"), {"c", "a"}},
        {hard(RuleField::AddedAtDays, RuleOperator::GreaterThan, "30"), {"e", "b"}},
        {hard(RuleField::AddedAtDays, RuleOperator::Between, "5", "50"), {"d", "b"}},
        {hard(RuleField::AddedAtDays, RuleOperator::GreaterThan, "-5"), {"c", "d", "e", "a", "b"}},
        {hard(RuleField::Explicit, RuleOperator::Is, "TRUE"), {"b"}},
        {hard(RuleField::Explicit, RuleOperator::Contains, " true"), {"c", "d", "e", "a"}},
        {hard(RuleField::Explicit, RuleOperator::IsNot, "true"), {"c", "d", "e", "a"}},
        {hard(RuleField::Explicit, RuleOperator::NotContains, "false"), {"b"}},
        {hard(RuleField::Category, RuleOperator::Is, "Ads", R"(["/m/a"])"), {"a"}},
        {hard(RuleField::Category, RuleOperator::IsNot, "Ads", R"(["/m/a","/m/c"])"),
         {"d", "e", "b"}},
        {hard(RuleField::Category, RuleOperator::Is, "Ads"), {}},
        {hard(RuleField::Category, RuleOperator::IsNot, "Ads", "[]"), {}},
        {hard(RuleField::MusicalKey, RuleOperator::Is, "8A"), {"a"}},
    };
    test::SmartLibrary lib(kNow);
    ASSERT_TRUE(lib.db);
    for (const auto &c : cases) {
        // The count of 10 is above the five tracks, so the group's limit cannot shorten a result.
        RuleGroup g{GroupLogic::And, {c.condition}, 10};
        SCOPED_TRACE(fmt::format("{} {} '{}'", records::json::wire_name(c.condition.field),
                                 records::json::wire_name(c.condition.op), c.condition.value));
        auto q = build_group_query(g, kNow);
        ASSERT_TRUE(q) << q.error().text();
        // The literals keep the order of the bound values, which is the order of the question
        // marks in the WHERE text.
        std::vector<std::string> literals;
        for (const auto &v : q->values)
            literals.push_back(literal(v));
        std::vector<std::string> cli;
        for (const auto &p : lib.cli_paths(q->where, literals))
            cli.push_back(p.substr(3, 1));
        EXPECT_EQ(builder_paths(lib, g), c.want);
        EXPECT_EQ(cli, c.want) << q->where;
    }
}

// Pins the exact SQL and the type of each bound value. The title operand holds a quote and SQL of
// its own and must turn up only among the values, with the WHERE text unchanged by it.
TEST(RuleQuery, FragmentsAndBindsAreFixedTextsAndTypedValues) {
    const std::uint64_t now = kNow;
    // Seven conditions give five fragments: the blank Album value and the soft Artist condition
    // add neither text nor values.
    RuleGroup g{GroupLogic::Or,
                {hard(RuleField::Title, RuleOperator::Contains, "a'); DROP TABLE tracks; --"),
                 hard(RuleField::Bpm, RuleOperator::Between, "140", "120"),
                 hard(RuleField::AddedAtDays, RuleOperator::LessThan, "7"),
                 hard(RuleField::Genres, RuleOperator::IsNotOneOf, "a,b"),
                 hard(RuleField::Category, RuleOperator::IsNot, "x", R"(["/m/"])"),
                 hard(RuleField::Album, RuleOperator::Is, "  "),
                 {RuleField::Artist, RuleOperator::Is, "soft only", {}, ConditionMode::Soft, 1}},
                1};
    auto q = build_group_query(g, now);
    ASSERT_TRUE(q) << q.error().text();
    EXPECT_EQ(q->where, " WHERE (title LIKE ? OR bpm BETWEEN ? AND ? OR added_at >= ? OR "
                        "NOT EXISTS (SELECT 1 FROM json_each(genres_json) WHERE value IN (?, ?)) "
                        "OR NOT (path LIKE ?))");
    // One value for each of the seven question marks, in order. The bounds 140 and 120 are
    // swapped, since BETWEEN needs the lower one first. "Less than 7 days ago" becomes a
    // later-than test: added_at >= 1699395200000, which is 604800000 ms before kNow. The folder
    // "/m/" becomes the prefix pattern "/m/%".
    const std::vector<BoundValue> want = {std::string("%a'); DROP TABLE tracks; --%"),
                                          120.0,
                                          140.0,
                                          std::int64_t{kNow - 7 * test::kDayMs},
                                          std::string("a"),
                                          std::string("b"),
                                          std::string("/m/%")};
    EXPECT_EQ(q->values, want);
    // Only soft or blank conditions: the whole library.
    RuleGroup soft_only{GroupLogic::And, {g.conditions[5], g.conditions[6]}, 1};
    // The two conditions are picked from g by position, so adding one ahead of them there means
    // changing the indexes 5 and 6 too.
    auto all = build_group_query(soft_only, now);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->where, "");
    EXPECT_TRUE(all->values.empty());
}

// A bad hard condition fails the whole group instead of being dropped, because dropping it would
// quietly widen the selection.
TEST(RuleQuery, BadOperandsAndOperatorsEndTheGroupWithTheirText) {
    // The field decides which text comes back. Genres and MoodTags refuse an ordering operator
    // although "1" is a good number, and AddedAtDays reports a bad count with its own message, not
    // the general numeric one.
    const std::vector<std::pair<RuleCondition, std::string>> cases = {
        {hard(RuleField::Bpm, RuleOperator::GreaterThan, "fast"), kInvalidNumericValue},
        {hard(RuleField::Bpm, RuleOperator::LessThan, " 120"), kInvalidNumericValue},
        {hard(RuleField::Energy, RuleOperator::Between, "1", "x"), kInvalidNumericValue},
        {hard(RuleField::Genres, RuleOperator::GreaterThan, "1"), kUnsupportedArrayOperator},
        {hard(RuleField::MoodTags, RuleOperator::Between, "1", "2"), kUnsupportedArrayOperator},
        {hard(RuleField::AddedAtDays, RuleOperator::Contains, "3"), kUnsupportedDaysOperator},
        {hard(RuleField::AddedAtDays, RuleOperator::LessThan, "x"), kInvalidDayCount},
        {hard(RuleField::AddedAtDays, RuleOperator::Between, "3", "nan"), kInvalidDayCount},
    };
    for (const auto &[c, text] : cases) {
        auto q = build_group_query(RuleGroup{GroupLogic::And, {c}, 1}, kNow);
        ASSERT_FALSE(q) << c.value;
        EXPECT_EQ(q.error().text(), text);
    }
}

TEST(RuleQuery, NumberOperandsReadSignDigitsFractionAndExponentOnly) {
    // An empty optional means the text is refused. The whole text has to be a number: nothing is
    // trimmed, a decimal comma ends it, and words or hex forms that strtod would accept are turned
    // down.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"120", 120.0}, {"-1.5", -1.5}, {"+2", 2.0},  {".5", 0.5}, {"5.", 5.0}, {"1e3", 1000.0},
        {"1E-2", 0.01}, {" 120", {}},   {"120 ", {}}, {"inf", {}}, {"nan", {}}, {"0x10", {}},
        {"", {}},       {"1e", {}},     {"-", {}},    {".", {}},   {"1,5", {}}, {"infinity", {}}};
    for (const auto &[text, want] : cases)
        EXPECT_EQ(parse_rule_number(text), want) << "'" << text << "'";
    // Well-formed digits beyond the range of a double give infinity, not a refusal. Infinity can
    // therefore reach the day cutoff, which has to cope with it.
    EXPECT_EQ(parse_rule_number("1e999"), std::numeric_limits<double>::infinity());
}

TEST(RuleQuery, DayCutoffsAreWholeMillisecondsStoppingAtZero) {
    // A clock of only ten days brings zero within reach: 7 days back leaves 3, while 11 days back
    // would be negative and stops at 0.
    const std::uint64_t now = 10 * test::kDayMs;
    EXPECT_EQ(day_cutoff_ms(7, now), 3 * test::kDayMs);
    // A negative count is taken as zero days, so the cutoff does not move into the future.
    EXPECT_EQ(day_cutoff_ms(-5, now), now);
    EXPECT_EQ(day_cutoff_ms(0.5, now), now - test::kDayMs / 2);
    EXPECT_EQ(day_cutoff_ms(11, now), 0u);
    EXPECT_EQ(day_cutoff_ms(std::numeric_limits<double>::infinity(), now), 0u);
    EXPECT_EQ(day_cutoff_ms(1.0e-9, now), now); // 0.0864 ms drops to 0
}

TEST(RuleQuery, ListOperandsKeepEmptyPiecesAndTrimUnicodeSpace) {
    // The empty middle piece stays in the list, so positions and piece count follow the commas:
    // one comma alone gives two empty pieces.
    EXPECT_EQ(split_rule_list("Rock, , Pop"), (std::vector<std::string>{"Rock", "", "Pop"}));
    // The no-break space and the ideographic space lie outside ASCII, so a trim that knows only
    // ASCII blanks would leave them in place.
    EXPECT_EQ(split_rule_list("\u00a0Jazz\u3000"), std::vector<std::string>{"Jazz"});
    EXPECT_EQ(split_rule_list(","), (std::vector<std::string>{"", ""}));
}

} // namespace
} // namespace zorvi::studio
