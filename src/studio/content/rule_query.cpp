/*
 * Translates a rule group into SQL text with placeholders plus the values to bind to them.
 * build_group_query passes each hard, non-blank condition to fragment_of, which picks a builder by
 * the class of the field's column. Each builder returns text and values in matching order, and
 * these are appended side by side, so the nth placeholder belongs to the nth value. The first
 * condition that fails to translate ends the build with its error. GroupQuery::params then turns
 * the collected values into statement parameters in that same order.
 */
#include "studio/content/rule_query.hpp"

#include "records/json/record.hpp"
#include "records/text/unicode_case.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace zorvi::studio {
namespace {

using records::RuleField;
using records::RuleOperator;

// The class decides which operators are accepted and how the operand text is read: Scalar takes
// all of them, while List and Days each refuse some with an error.
enum class FieldClass { Scalar, List, Days, Flag, Folder };

struct FieldColumn {
    std::string_view column;
    FieldClass kind;
};

// By RuleField, in declaration order.
constexpr std::array<FieldColumn, 14> kColumns{{
    {"title", FieldClass::Scalar},
    {"artist", FieldClass::Scalar},
    {"album", FieldClass::Scalar},
    {"genres_json", FieldClass::List},
    {"year", FieldClass::Scalar},
    {"duration_secs", FieldClass::Scalar},
    {"added_at", FieldClass::Days},
    {"bpm", FieldClass::Scalar},
    {"musical_key", FieldClass::Scalar},
    {"energy", FieldClass::Scalar},
    {"mood_tags_json", FieldClass::List},
    {"explicit", FieldClass::Flag},
    {"custom_tags_json", FieldClass::List},
    {"path", FieldClass::Folder},
}};

// Used where negation is a matter of wrapping or flipping, in the list and flag builders; the
// scalar builder spells out its negative forms itself.
bool is_negative(RuleOperator op) {
    return op == RuleOperator::NotContains || op == RuleOperator::IsNot ||
           op == RuleOperator::IsNotOneOf;
}

// "?, ?, ?" for n pieces.
std::string placeholders(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += i ? ", ?" : "?";
    return out;
}

// The number and order of values must match the question marks in text, as binding is purely by
// position.
struct Fragment {
    std::string text;
    std::vector<BoundValue> values;
};

Result<double> number_operand(std::string_view text, const char *error) {
    auto n = parse_rule_number(text);
    if (!n)
        return fail(error);
    return *n;
}

// A missing second operand counts as 0, so Between with 120 alone covers 0 to 120, and for a day
// field the missing end is now.
std::string_view second_operand(const records::RuleCondition &c) {
    return c.value2 ? std::string_view(*c.value2) : std::string_view("0");
}

// The negative forms test IS NULL as well, because in SQL a comparison with NULL is not true and
// rows without a value would otherwise drop out. An "is not Rock" rule thus keeps a track that has
// no text in that column.
Result<Fragment> scalar_fragment(std::string_view col, const records::RuleCondition &c) {
    const std::string pattern = fmt::format("%{}%", c.value);
    switch (c.op) {
    case RuleOperator::Contains:
        return Fragment{fmt::format("{} LIKE ?", col), {pattern}};
    case RuleOperator::NotContains:
        return Fragment{fmt::format("({0} IS NULL OR {0} NOT LIKE ?)", col), {pattern}};
    case RuleOperator::Is:
        return Fragment{fmt::format("{} = ?", col), {c.value}};
    case RuleOperator::IsNot:
        return Fragment{fmt::format("({0} IS NULL OR {0} != ?)", col), {c.value}};
    case RuleOperator::IsOneOf:
    case RuleOperator::IsNotOneOf: {
        Fragment f;
        // There is always at least one piece, so IN never gets an empty list. For example "rock,
        // pop" gives IN (?, ?) with "rock" and "pop" bound.
        auto pieces = split_rule_list(c.value);
        const std::string list = placeholders(pieces.size());
        f.text = c.op == RuleOperator::IsOneOf
                     ? fmt::format("{} IN ({})", col, list)
                     : fmt::format("({0} IS NULL OR {0} NOT IN ({1}))", col, list);
        for (auto &p : pieces)
            f.values.emplace_back(std::move(p));
        return f;
    }
    case RuleOperator::GreaterThan:
    case RuleOperator::LessThan: {
        auto n = number_operand(c.value, kInvalidNumericValue);
        if (!n)
            return std::unexpected(n.error());
        const char *cmp = c.op == RuleOperator::GreaterThan ? ">" : "<";
        return Fragment{fmt::format("{} {} ?", col, cmp), {*n}};
    }
    case RuleOperator::Between: {
        auto a = number_operand(c.value, kInvalidNumericValue);
        if (!a)
            return std::unexpected(a.error());
        auto b = number_operand(second_operand(c), kInvalidNumericValue);
        if (!b)
            return std::unexpected(b.error());
        // SQL's BETWEEN matches nothing when the low bound comes second, so the operands are
        // sorted: 140 and 120 bind as 120 and 140.
        return Fragment{fmt::format("{} BETWEEN ? AND ?", col),
                        {std::min(*a, *b), std::max(*a, *b)}};
    }
    }
    return fail(kInvalidNumericValue);
}

// The column holds a JSON array, and json_each yields one row per element. Every accepted positive
// operator therefore means the same: some element equals one of the comma-separated pieces. The
// negative ones wrap that in NOT EXISTS, which also keeps rows whose array is empty.
Result<Fragment> list_fragment(std::string_view col, const records::RuleCondition &c) {
    switch (c.op) {
    case RuleOperator::GreaterThan:
    case RuleOperator::LessThan:
    case RuleOperator::Between:
        return fail(kUnsupportedArrayOperator);
    default:
        break;
    }
    Fragment f;
    auto pieces = split_rule_list(c.value);
    f.text = fmt::format("{}EXISTS (SELECT 1 FROM json_each({}) WHERE value IN ({}))",
                         is_negative(c.op) ? "NOT " : "", col, placeholders(pieces.size()));
    for (auto &p : pieces)
        f.values.emplace_back(std::move(p));
    return f;
}

// The operand is an age in days but the column holds a moment in milliseconds, so each age becomes
// a cutoff before comparing.
Result<Fragment> days_fragment(std::string_view col, const records::RuleCondition &c,
                               std::uint64_t now_ms) {
    auto cutoff = [&](std::string_view text) -> Result<std::int64_t> {
        auto d = number_operand(text, kInvalidDayCount);
        if (!d)
            return std::unexpected(d.error());
        return static_cast<std::int64_t>(day_cutoff_ms(*d, now_ms));
    };
    switch (c.op) {
    case RuleOperator::GreaterThan:
    case RuleOperator::LessThan: {
        auto v = cutoff(c.value);
        if (!v)
            return std::unexpected(v.error());
        // The comparison flips because a greater age means an earlier moment. With now at
        // 864000000 (10 days) and an operand of 7, the cutoff is 259200000: GreaterThan takes rows
        // before it, LessThan those at or after it.
        const char *cmp = c.op == RuleOperator::GreaterThan ? "<" : ">=";
        return Fragment{fmt::format("{} {} ?", col, cmp), {*v}};
    }
    case RuleOperator::Between: {
        auto a = cutoff(c.value);
        if (!a)
            return std::unexpected(a.error());
        auto b = cutoff(second_operand(c));
        if (!b)
            return std::unexpected(b.error());
        return Fragment{fmt::format("{} BETWEEN ? AND ?", col),
                        {std::min(*a, *b), std::max(*a, *b)}};
    }
    default:
        return fail(kUnsupportedDaysOperator);
    }
}

// The negative operators ask for the opposite flag; the others test equality.
Fragment flag_fragment(std::string_view col, const records::RuleCondition &c) {
    // Case does not matter, and any text other than "true" asks for false.
    bool wanted = records::text::lower_full(c.value) == "true";
    if (is_negative(c.op))
        wanted = !wanted;
    return Fragment{fmt::format("{} = ?", col), {std::int64_t{wanted ? 1 : 0}}};
}

// The folders come from value2 as a JSON list, not from value. An absent, unparsable or empty list
// gives a condition that no row meets, whatever the operator.
Fragment folder_fragment(std::string_view col, const records::RuleCondition &c) {
    std::vector<std::string> folders;
    if (c.value2)
        if (auto list = records::json::parse_json_string_list(*c.value2))
            folders = std::move(*list);
    if (folders.empty())
        return Fragment{"(1=0)", {}};
    Fragment f;
    std::string joined;
    for (auto &folder : folders) {
        if (!joined.empty())
            joined += " OR ";
        joined += fmt::format("{} LIKE ?", col);
        f.values.emplace_back(folder + "%");
    }
    f.text =
        c.op == RuleOperator::IsNot ? fmt::format("NOT ({})", joined) : fmt::format("({})", joined);
    return f;
}

// The enum value indexes kColumns directly, so a new or moved RuleField needs the same change in
// that table, or conditions would query the wrong column or read past its end.
Result<Fragment> fragment_of(const records::RuleCondition &c, std::uint64_t now_ms) {
    const FieldColumn &fc = kColumns[static_cast<std::size_t>(c.field)];
    switch (fc.kind) {
    case FieldClass::Scalar:
        return scalar_fragment(fc.column, c);
    case FieldClass::List:
        return list_fragment(fc.column, c);
    case FieldClass::Days:
        return days_fragment(fc.column, c, now_ms);
    case FieldClass::Flag:
        return flag_fragment(fc.column, c);
    case FieldClass::Folder:
        return folder_fragment(fc.column, c);
    }
    return fail(kInvalidNumericValue);
}

} // namespace

std::vector<db::Param> GroupQuery::params() const {
    std::vector<db::Param> out;
    out.reserve(values.size());
    for (const auto &v : values) {
        if (const auto *i = std::get_if<std::int64_t>(&v))
            out.push_back(db::Param::i64(*i));
        else if (const auto *d = std::get_if<double>(&v))
            out.push_back(db::Param::f64(*d));
        else
            out.push_back(db::Param::text(std::get<std::string>(v)));
    }
    return out;
}

std::optional<double> parse_rule_number(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto digits = [&] {
        const std::size_t start = i;
        while (i < n && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - start;
    };
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "."
    // fails. An exponent needs digits of its own: "1.5e3" gives 1500, "1e" nothing.
    std::size_t mantissa = digits();
    if (i < n && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;
    // The text is checked; strtod gives infinities for values beyond the range.
    const std::string copy(text);
    // strtod needs a terminating null, which a string_view does not promise, hence the copy.
    return std::strtod(copy.c_str(), nullptr);
}

// "a,,b" gives "a", "" and "b", and an empty text gives one empty piece, so the result is never
// empty.
std::vector<std::string> split_rule_list(std::string_view text) {
    std::vector<std::string> pieces;
    for (;;) {
        const auto comma = text.find(',');
        pieces.emplace_back(records::text::trim_white_space(text.substr(0, comma)));
        if (comma == std::string_view::npos)
            return pieces;
        text.remove_prefix(comma + 1);
    }
}

std::uint64_t day_cutoff_ms(double days, std::uint64_t now_ms) {
    // The range is checked before the cast, since converting a double that does not fit the
    // integer type is undefined. Half a day gives 43200000; a negative count gives a span of 0 and
    // so a cutoff of now; an infinite one ends at 0.
    const double product = days * 86'400'000.0;
    std::uint64_t span = 0;
    if (std::isnan(product) || product <= 0.0)
        span = 0;
    else if (product >= 18446744073709551616.0)
        span = std::numeric_limits<std::uint64_t>::max();
    else
        span = static_cast<std::uint64_t>(product);
    return span >= now_ms ? 0 : now_ms - span;
}

Result<GroupQuery> build_group_query(const records::RuleGroup &group, std::uint64_t now_ms) {
    GroupQuery q;
    std::string joined;
    const char *glue = group.logic == records::GroupLogic::And ? " AND " : " OR ";
    for (const auto &c : group.conditions) {
        // Skipped conditions leave no trace in the text, so a group made only of these yields an
        // empty where and no values.
        if (c.mode != records::ConditionMode::Hard || records::text::is_blank(c.value))
            continue;
        auto f = fragment_of(c, now_ms);
        if (!f)
            return std::unexpected(f.error());
        // Fragments can be glued as they are because those containing OR bring their own
        // parentheses; otherwise an AND beside them would bind first and change the meaning.
        if (!joined.empty())
            joined += glue;
        joined += f->text;
        for (auto &v : f->values)
            q.values.push_back(std::move(v));
    }
    if (!joined.empty())
        q.where = fmt::format(" WHERE ({})", joined);
    // Counting question marks works because operand text goes only into values, never into where.
    const auto marks = static_cast<std::size_t>(std::count(q.where.begin(), q.where.end(), '?'));
    if (marks != q.values.size())
        return fail(
            fmt::format("Rule query has {} placeholders for {} values", marks, q.values.size()));
    return q;
}

} // namespace zorvi::studio
