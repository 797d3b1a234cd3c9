// Candidate selection over a real library.db: soft scores, per-group counts, paths taken once
// across groups, skipped groups still numbered; the one fallback step; soft matching rules.
#include "library_fixture.hpp"
#include "studio/content/selection.hpp"

#include <fmt/ranges.h>

#include <gtest/gtest.h>

namespace zorvi::studio {
namespace {

using records::ConditionMode;
using records::GroupLogic;
using records::RuleCondition;
using records::RuleField;
using records::RuleGroup;
using records::RuleOperator;

// The clock for both the fixture and the builder, in milliseconds, so the rows' ages are the same
// on every run.
constexpr std::int64_t kSelectionNow = 1'700'000'000'000;

// The mode has no default, so each condition below says whether it filters or only scores. value2
// comes last, so a test that needs it has to give a weight too.
RuleCondition cond(RuleField f, RuleOperator op, std::string value, ConditionMode mode,
                   double weight = 1.0, std::optional<std::string> value2 = std::nullopt) {
    return RuleCondition{f, op, std::move(value), std::move(value2), mode, weight};
}

// "letter:slot:score" of each entry.
std::vector<std::string> picks(const Result<Entries> &entries) {
    // An error comes back as one element starting with "!", so a failed comparison prints its
    // text. A missing slot shows as 0, which differs from the real numbers starting at 1.
    std::vector<std::string> out;
    if (!entries)
        return {"!" + entries.error().text()};
    for (const auto &e : *entries)
        out.push_back(
            fmt::format("{}:{}:{}", e.path.substr(3, 1), e.slot_index.value_or(0), e.soft_score));
    return out;
}

TEST(Selection, GroupsTakeTheirBestUnusedCandidatesInOrder) {
    test::SmartLibrary lib(kSelectionNow);
    ASSERT_TRUE(lib.db);
    records::SmartPlaylist p;
    p.rule_groups = {
        // Soft only: the whole library, best first; ties keep title order.
        {GroupLogic::And,
         {cond(RuleField::Artist, RuleOperator::Contains, "artist a", ConditionMode::Soft, 2),
          cond(RuleField::Bpm, RuleOperator::Is, "120", ConditionMode::Soft, 0.5)},
         3},
        // Every value blank: skipped, but still group 2.
        {GroupLogic::And,
         {cond(RuleField::Title, RuleOperator::Contains, " \t", ConditionMode::Hard)},
         5},
        // Count 0 gives one entry; a and e are taken already.
        {GroupLogic::Or,
         {cond(RuleField::Genres, RuleOperator::IsOneOf, "Rock, Jazz", ConditionMode::Hard),
          cond(RuleField::Title, RuleOperator::Contains, "", ConditionMode::Soft, -1)},
         0},
        // Nothing left that matches.
        {GroupLogic::And,
         {cond(RuleField::MusicalKey, RuleOperator::Is, "8A", ConditionMode::Hard)},
         2},
    };
    // Group 1 scores a at 2 + 0.5 for artist and tempo and e at 2 for artist alone; the rest tie
    // at 0 and c is first by title. Group 3 finds e, a and b, of which only b is unused, and its
    // blank soft value still matches and adds -1. Group 4 matches only a, which is taken.
    EXPECT_EQ(picks(build_smart_playlist_sql(p, *lib.db, kSelectionNow)),
              (std::vector<std::string>{"a:1:2.5", "e:1:2", "c:1:0", "b:3:-1"}));
}

TEST(Selection, FallbackIsOneStepAndAnUnknownOneGivesNothing) {
    test::TempDir dir;
    auto station = db::StationDb::open(dir.path());
    ASSERT_TRUE(station);
    SmartPlaylistStore store(*station);
    auto a = store.create("A", "");
    auto b = store.create("B", "");
    auto c = store.create("C", "");
    ASSERT_TRUE(a && b && c);
    // The update replaces the whole record, so name and mode are given again along with the
    // fallback. ASSERT_EQ needs a function returning void, and a failure leaves only this lambda,
    // not the test.
    auto set_fallback = [&](const records::SmartPlaylist &p, std::optional<std::string> to) {
        records::SmartPlaylistUpdate u{p.name, "", records::RuleMode::Rules, {}, {}, {}, to};
        ASSERT_EQ(store.update(p.id, u), Result<bool>(true));
    };
    std::vector<std::string> collected;
    // Records the name of each playlist it is asked for, which makes the path of the fallback
    // visible. Only C yields an entry, so a non-empty answer proves that C was reached.
    Collect collect = [&](const records::SmartPlaylist &p) -> Result<Entries> {
        collected.push_back(p.name);
        if (p.name == "C")
            return Entries(1);
        return Entries{};
    };
    auto run = [&](const std::string &id) {
        // Without this, names from the run before would show up in the next trace.
        collected.clear();
        auto r = resolve_smart_playlist(store, id, collect);
        return fmt::format("{} -> {}", fmt::join(collected, ","),
                           r ? std::to_string(r->size()) : "!" + r.error().text());
    };
    set_fallback(*a, b->id);
    set_fallback(*b, c->id);
    // A is empty and so is its fallback B. B's own fallback C would have an entry but is not
    // asked, so the answer stays empty.
    EXPECT_EQ(run(a->id), "A,B -> 0");
    EXPECT_EQ(run(b->id), "B,C -> 1");
    // A playlist that names itself is collected twice and then ends, as the single step rules out
    // a loop.
    set_fallback(*a, a->id);
    EXPECT_EQ(run(a->id), "A,A -> 0");
    // A fallback id that no longer exists gives an empty success, while an unknown requested id,
    // checked below, is an error.
    set_fallback(*a, "gone");
    EXPECT_EQ(run(a->id), "A -> 0");
    EXPECT_EQ(run("nope"), " -> !Smart playlist 'nope' not found");
    // A fallback's error is the answer.
    Collect failing = [&](const records::SmartPlaylist &p) -> Result<Entries> {
        if (p.name == "B")
            return fail("Script failed");
        return Entries{};
    };
    // A still points at "gone" from above, so it has to be set back to B for the failing collector
    // to be reached.
    set_fallback(*a, b->id);
    auto r = resolve_smart_playlist(store, a->id, failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Script failed");
}

TEST(Selection, SoftTextMatchingLowerCasesBothSidesFully) {
    struct Case {
        std::string text;
        RuleOperator op;
        std::string value;
        bool want;
    };
    // Lower-casing keeps ß as it is, so "Straße" does not contain "strasse". Is compares the value
    // untrimmed, hence " calm" fails, while list pieces are trimmed, no-break space included. An
    // empty text equals the empty piece in "rock,,jazz". The ordering operators do not match text,
    // even where the digits would compare.
    const std::vector<Case> cases = {
        {"Rock Anthem", RuleOperator::Contains, "ROCK", true},
        {"Straße", RuleOperator::Contains, "STRASSE", false},
        {"ÉCOLE", RuleOperator::Is, "école", true},
        {"ÉCOLE", RuleOperator::IsNot, "école", false},
        {"Calm", RuleOperator::NotContains, "x", true},
        {"Calm", RuleOperator::Contains, "", true},
        {"Calm", RuleOperator::Is, " calm", false},
        {"Pop", RuleOperator::IsOneOf, "rock,\u00a0POP ", true},
        {"", RuleOperator::IsOneOf, "rock,,jazz", true},
        {"Pop", RuleOperator::IsNotOneOf, "rock, pop", false},
        {"5", RuleOperator::GreaterThan, "1", false},
        {"5", RuleOperator::Between, "1", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_condition_matches(c.text, c.op, c.value), c.want)
            << c.text << " " << records::json::wire_name(c.op) << " " << c.value;
}

TEST(Selection, SoftNumbersAndFoldersScoreByTheirOwnRules) {
    // One track has a tempo, an energy and a folder; the other has only a path, to show how absent
    // values score.
    library::CandidateTrack t;
    t.path = "/music/ads/x.mp3";
    t.bpm = 120.0f;
    t.energy = 7;
    library::CandidateTrack bare;
    bare.path = "/other/y.mp3";
    // The condition is taken by value, so the span of one points at a parameter that lives through
    // the call. The score is the condition's weight on a match and 0 otherwise.
    auto s = [](const library::CandidateTrack &c, RuleCondition r) {
        return score_candidate(c, std::span(&r, 1));
    };
    using enum RuleOperator;
    const auto soft = ConditionMode::Soft;
    EXPECT_EQ(s(t, cond(RuleField::Bpm, Is, "120", soft, 2)), 2.0);
    EXPECT_EQ(s(t, cond(RuleField::Bpm, Is, "120.5", soft, 2)), 0.0);
    // An absent tempo scores nothing even for IsNot: no value is not the same as a different
    // value.
    EXPECT_EQ(s(bare, cond(RuleField::Bpm, IsNot, "1", soft, 2)), 0.0);
    EXPECT_EQ(s(t, cond(RuleField::Bpm, Is, "fast", soft, 2)), 0.0);
    EXPECT_EQ(s(t, cond(RuleField::Energy, Between, "9", soft, 1.5)), 1.5); // 0..9
    // A second bound that cannot be read is not treated like a missing one. Missing means 0, "x"
    // means no match.
    EXPECT_EQ(s(t, cond(RuleField::Energy, Between, "9", soft, 1.5, "x")), 0.0);
    EXPECT_EQ(s(t, cond(RuleField::Energy, Contains, "7", soft)), 0.0);
    const std::string ads = R"(["/music/ads"])";
    EXPECT_EQ(s(t, cond(RuleField::Category, Is, "Ads", soft, 1, ads)), 1.0);
    // Folder prefixes are compared with case, unlike the text fields.
    EXPECT_EQ(s(t, cond(RuleField::Category, Is, "Ads", soft, 1, R"(["/MUSIC"])")), 0.0);
    // With no folders given, a soft IsNot matches and scores, whereas the hard form of the same
    // condition selects no rows.
    EXPECT_EQ(s(bare, cond(RuleField::Category, IsNot, "Ads", soft, 1)), 1.0);
    EXPECT_EQ(s(t, cond(RuleField::Category, Contains, "Ads", soft, 1)), 0.0);
    // The track has no artist, so even NotContains gives 0. The same holds for the empty Genres
    // search below, although an empty value is found in any text that is present.
    EXPECT_EQ(s(bare, cond(RuleField::Artist, NotContains, "x", soft, 1)), 0.0);
    EXPECT_EQ(s(t, cond(RuleField::Genres, Contains, "", soft, 1)), 0.0);
}

} // namespace
} // namespace zorvi::studio
