#pragma once
// Shared by every processor kind's parameter checks and messages.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "audio/dsp/chain/dsp_processor.hpp"
#include "records/text/message_float.hpp"

namespace zorvi::audio::effects {

// Both ends included; written so that NaN fails.
inline bool in_range(float value, float lo, float hi) noexcept {
    return value >= lo && value <= hi;
}

// "{kind}: {name} {value}{tail}", the value as messages write numbers.
inline std::string range_message(std::string_view kind, std::string_view name, float value,
                                 std::string_view tail) {
    return fmt::format("{}: {} {}{}", kind, name, records::text::message_float(value), tail);
}

// One parameter of a kind: its name, the range set_param accepts and the message's tail.
struct ParamLimits {
    std::string_view name;
    float lo;
    float hi;
    std::string_view tail;
    bool frequency = false;

    ParamRange range() const noexcept { return {lo, hi, frequency}; }
};

template <std::size_t N>
constexpr const ParamLimits *find_param(const ParamLimits (&table)[N], std::string_view name) {
    for (const ParamLimits &p : table)
        if (p.name == name)
            return &p;
    return nullptr;
}

template <std::size_t N>
std::optional<ParamRange> range_of(const ParamLimits (&table)[N], std::string_view name) {
    if (const ParamLimits *p = find_param(table, name))
        return p->range();
    return std::nullopt;
}

inline std::string unknown_param_message(std::string_view kind, std::string_view name) {
    return fmt::format("{}: unknown param '{}'", kind, name);
}

// The check every set_param starts with: a known name and a value in its range.
template <std::size_t N>
Result<void> check_param(const ParamLimits (&table)[N], std::string_view kind,
                         std::string_view name, float value) {
    const ParamLimits *p = find_param(table, name);
    if (!p)
        return fail(unknown_param_message(kind, name));
    if (!in_range(value, p->lo, p->hi))
        return fail(range_message(kind, name, value, p->tail));
    return {};
}

} // namespace zorvi::audio::effects
