/*
 * Turns a smart playlist's rule groups into a list of entries. For each group with a value,
 * build_smart_playlist_sql queries the library, prepares the soft conditions once, scores the
 * returned rows in memory and takes them best first until the group's count is reached. One set of
 * taken paths runs through all groups, so an earlier group wins a track that two groups want.
 * text_condition_matches and score_candidate use the same matching helpers for a single text or
 * track. resolve_smart_playlist works a level higher and leaves the collecting to the function it
 * is given.
 */
#include "studio/content/selection.hpp"

#include "records/json/record.hpp"
#include "records/text/unicode_case.hpp"
#include "studio/content/rule_query.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

namespace zorvi::studio {
namespace {

using records::RuleField;
using records::RuleOperator;

// From 1 upwards neighbouring doubles are at least this far apart, so the strict comparisons below
// amount to exact equality there.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// A soft condition with what scoring needs worked out once per group, not once per row.
struct SoftTest {
    // Borrowed, not owned: the condition must stay at its address for as long as the test is used.
    const records::RuleCondition *condition = nullptr;
    std::string lowered;                   // text fields: the value lower-cased
    std::vector<std::string> lowered_list; // text fields: isOneOf / isNotOneOf pieces
    std::optional<double> number;          // bpm / energy
    std::optional<double> number2;         // between
    std::vector<std::string> folders;      // category
};

// Must agree with the string fields in soft_matches. A field handled there but left out here would
// keep an empty lowered value, which Contains finds in every text.
bool text_field(RuleField f) {
    return f == RuleField::Title || f == RuleField::Artist || f == RuleField::Album ||
           f == RuleField::MusicalKey;
}

SoftTest prepare(const records::RuleCondition &c) {
    SoftTest t;
    t.condition = &c;
    if (text_field(c.field)) {
        t.lowered = records::text::lower_full(c.value);
        if (c.op == RuleOperator::IsOneOf || c.op == RuleOperator::IsNotOneOf)
            for (auto &piece : split_rule_list(c.value))
                t.lowered_list.push_back(records::text::lower_full(piece));
    } else if (c.field == RuleField::Bpm || c.field == RuleField::Energy) {
        t.number = parse_rule_number(c.value);
        // A missing second value is read as "0", so between with 120 alone covers 0 to 120.
        t.number2 = parse_rule_number(c.value2 ? std::string_view(*c.value2) : "0");
    } else if (c.field == RuleField::Category && c.value2) {
        // A list that does not parse leaves folders empty, the same as a missing one.
        if (auto list = records::json::parse_json_string_list(*c.value2))
            t.folders = std::move(*list);
    }
    return t;
}

// Expects text already lower-cased, since only the condition's side was lowered in prepare. Number
// operators fall to the default and never match.
bool lowered_matches(const std::string &text, RuleOperator op, const SoftTest &t) {
    switch (op) {
    case RuleOperator::Contains:
        return text.find(t.lowered) != std::string::npos;
    case RuleOperator::NotContains:
        return text.find(t.lowered) == std::string::npos;
    case RuleOperator::Is:
        return text == t.lowered;
    case RuleOperator::IsNot:
        return text != t.lowered;
    case RuleOperator::IsOneOf:
    case RuleOperator::IsNotOneOf: {
        // A piece must equal the whole text: "rock" is not found by the piece "rock ballad".
        const bool any =
            std::find(t.lowered_list.begin(), t.lowered_list.end(), text) != t.lowered_list.end();
        return op == RuleOperator::IsOneOf ? any : !any;
    }
    default:
        return false;
    }
}

bool number_matches(std::optional<double> have, const SoftTest &t) {
    // A track without the value, or a condition whose number did not parse, fails under every
    // operator. A track with no bpm therefore earns nothing from "is not 120".
    if (!have || !t.number)
        return false;
    const double v = *have;
    const double n = *t.number;
    switch (t.condition->op) {
    case RuleOperator::Is:
        return std::abs(v - n) < kEpsilon;
    case RuleOperator::IsNot:
        return !(std::abs(v - n) < kEpsilon);
    case RuleOperator::GreaterThan:
        return v > n;
    case RuleOperator::LessThan:
        return v < n;
    case RuleOperator::Between: {
        if (!t.number2)
            return false;
        // The bounds may come in either order and both count: 128 and 120 accept 120, 124 and 128.
        return v >= std::min(n, *t.number2) && v <= std::max(n, *t.number2);
    }
    default:
        return false;
    }
}

bool soft_matches(const library::CandidateTrack &c, const SoftTest &t) {
    const records::RuleCondition &cond = *t.condition;
    const std::string *text = nullptr;
    switch (cond.field) {
    case RuleField::Title:
        text = &c.title;
        break;
    case RuleField::Artist:
        // An absent text stays null and ends in false before the operator is looked at, so IsNot
        // does not match it either.
        text = c.artist ? &*c.artist : nullptr;
        break;
    case RuleField::Album:
        text = c.album ? &*c.album : nullptr;
        break;
    case RuleField::MusicalKey:
        text = c.musical_key ? &*c.musical_key : nullptr;
        break;
    case RuleField::Bpm:
        return number_matches(
            c.bpm ? std::optional<double>(static_cast<double>(*c.bpm)) : std::nullopt, t);
    case RuleField::Energy:
        return number_matches(
            c.energy ? std::optional<double>(static_cast<double>(*c.energy)) : std::nullopt, t);
    case RuleField::Category: {
        // Paths are compared by prefix as they stand, without lower-casing. With no folders
        // nothing is inside, so IsNot then matches every track.
        const bool inside = std::any_of(t.folders.begin(), t.folders.end(),
                                        [&](const auto &f) { return c.path.starts_with(f); });
        // Every operator other than IsNot is treated as Is.
        return cond.op == RuleOperator::IsNot ? !inside : inside;
    }
    default:
        return false;
    }
    if (!text)
        return false;
    return lowered_matches(records::text::lower_full(*text), cond.op, t);
}

// With weights 2 and 0.5 matching and 3 not, the score is 2.5. No match gives 0.
double score(const library::CandidateTrack &c, const std::vector<SoftTest> &tests) {
    double s = 0.0;
    for (const auto &t : tests)
        if (soft_matches(c, t))
            s += t.condition->weight;
    return s;
}

std::vector<SoftTest> prepare_all(std::span<const records::RuleCondition> soft) {
    std::vector<SoftTest> tests;
    tests.reserve(soft.size());
    for (const auto &c : soft)
        tests.push_back(prepare(c));
    return tests;
}

// One non-blank value is enough. A group without conditions has none, and value2 is not
// considered.
bool group_has_value(const records::RuleGroup &g) {
    return std::any_of(g.conditions.begin(), g.conditions.end(),
                       [](const auto &c) { return !records::text::is_blank(c.value); });
}

// Empties the strings of the candidate, so a caller that still needs the path must copy it first.
records::PlaylistEntry entry_of(library::CandidateTrack &&c, double score, std::uint64_t slot) {
    records::PlaylistEntry e;
    e.path = std::move(c.path);
    e.title = std::move(c.title);
    e.artist = std::move(c.artist);
    e.album = std::move(c.album);
    e.duration_secs = c.duration_secs;
    e.bpm = c.bpm;
    e.musical_key = std::move(c.musical_key);
    e.energy = c.energy;
    e.loudness_lufs = c.loudness_lufs;
    e.soft_score = score;
    e.slot_index = slot;
    return e;
}

} // namespace

bool text_condition_matches(std::string_view text, RuleOperator op, std::string_view value) {
    records::RuleCondition c;
    // A text field makes prepare lower-case the value and split it for the list operators; which
    // of the text fields it is makes no difference.
    c.field = RuleField::Title;
    c.op = op;
    c.value = std::string(value);
    return lowered_matches(records::text::lower_full(text), op, prepare(c));
}

double score_candidate(const library::CandidateTrack &candidate,
                       std::span<const records::RuleCondition> soft) {
    // Prepares the conditions on every call; the playlist build calls score directly to do that
    // once per group.
    return score(candidate, prepare_all(soft));
}

Result<Entries> build_smart_playlist_sql(const records::SmartPlaylist &playlist,
                                         const library::LibraryDb &library, std::uint64_t now_ms) {
    Entries out;
    std::unordered_set<std::string> taken;
    std::uint64_t slot = 0;
    for (const auto &group : playlist.rule_groups) {
        // Counted before the skip, so a slot is the group's position from 1: if the second of
        // three groups is blank, entries carry slots 1 and 3.
        ++slot;
        if (!group_has_value(group))
            continue;
        auto query = build_group_query(group, now_ms);
        if (!query)
            return std::unexpected(query.error());
        const auto params = query->params();
        auto rows =
            library.smart_candidates(query->where, params, kCandidateOrder, kCandidateLimit);
        if (!rows)
            return std::unexpected(rows.error());
        std::vector<records::RuleCondition> soft;
        for (const auto &c : group.conditions)
            if (c.mode == records::ConditionMode::Soft)
                soft.push_back(c);
        // The tests point into soft, which must not grow or go away until scoring is done.
        const auto tests = prepare_all(soft);
        // Rows stay where they were read; only their indices are sorted by score.
        std::vector<double> scores(rows->size(), 0.0);
        std::vector<std::uint32_t> order(rows->size());
        for (std::size_t i = 0; i < rows->size(); ++i) {
            order[i] = static_cast<std::uint32_t>(i);
            if (!tests.empty())
                scores[i] = score((*rows)[i], tests);
        }
        // Stability keeps the query's order among equal scores: scores 1, 3, 3 give the order 1,
        // 2, 0. Without soft conditions the query's order stands.
        if (!tests.empty())
            std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
                return scores[a] > scores[b];
            });
        // A count of 0 still asks for one track.
        const std::uint32_t want = std::max<std::uint32_t>(group.count, 1);
        std::uint32_t added = 0;
        for (const std::uint32_t i : order) {
            if (added == want)
                break;
            library::CandidateTrack &c = (*rows)[i];
            // The insert copies the path before entry_of moves it away. A path already taken is
            // passed over without using up the count, so the next best row gets its chance.
            if (!taken.insert(c.path).second)
                continue;
            out.push_back(entry_of(std::move(c), scores[i], slot));
            ++added;
        }
    }
    return out;
}

Result<Entries> resolve_smart_playlist(const SmartPlaylistStore &store, std::string_view id,
                                       const Collect &collect) {
    auto playlist = store.get(id);
    if (!playlist)
        return fail(fmt::format("Smart playlist '{}' not found", id));
    auto entries = collect(*playlist);
    // An error is returned as it is; only a successful but empty collection leads to the fallback.
    if (!entries || !entries->empty() || !playlist->fallback_id)
        return entries;
    auto fallback = store.get(*playlist->fallback_id);
    if (!fallback)
        return Entries{};
    // The fallback's own fallback_id is not followed, so two playlists naming each other cannot
    // loop.
    return collect(*fallback);
}

} // namespace zorvi::studio
