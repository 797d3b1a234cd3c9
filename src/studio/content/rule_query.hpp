#pragma once
// One rule group's hard conditions as a library query: the WHERE text is built only from
// fixed fragments chosen by the field and operator, and every value the user typed is bound.
#include "db/sqlite.hpp"
#include "platform/error.hpp"
#include "records/smart_playlist_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorvi::studio {

inline constexpr const char *kInvalidNumericValue = "Invalid numeric value";
inline constexpr const char *kInvalidDayCount = "Invalid day count";
inline constexpr const char *kUnsupportedArrayOperator = "Unsupported operator for array field";
inline constexpr const char *kUnsupportedDaysOperator = "Unsupported operator for AddedAtDays";
inline constexpr const char *kCandidateOrder = "title COLLATE NOCASE ASC";
inline constexpr std::int64_t kCandidateLimit = 10000;

using BoundValue = std::variant<std::int64_t, double, std::string>;

struct GroupQuery {
    std::string where; // empty, or " WHERE (...)"
    std::vector<BoundValue> values;
    // Views into `values` for the statement; valid while this query lives.
    std::vector<db::Param> params() const;
};

// Sign, digits, fraction and exponent only: no white space, no "inf", "nan" or hex.
std::optional<double> parse_rule_number(std::string_view text);
// Split at every comma, each piece trimmed; empty pieces stay.
std::vector<std::string> split_rule_list(std::string_view text);
// now − days × 86 400 000, the product made a whole unsigned count first, stopping at 0.
std::uint64_t day_cutoff_ms(double days, std::uint64_t now_ms);

// The group's query, or the first rule error. Fails (never runs) when the placeholders and
// the values do not pair up.
Result<GroupQuery> build_group_query(const records::RuleGroup &group, std::uint64_t now_ms);

} // namespace zorvi::studio
