#pragma once
// A processor kind's parameters as one table of rows: the name, the member that holds the
// value, the values set_param accepts and the tail of the message that refuses the others.
// set_param, get_param, param_range and params() all read the same rows, so each name is
// written once and params() lists them in row order.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/dsp/chain/dsp_processor.hpp"

namespace zorvi::audio {

// Both ends included; written so that NaN fails.
inline bool in_range(float value, float lo, float hi) noexcept {
    return value >= lo && value <= hi;
}

// "{kind}: {name} {value}{tail}", the value as messages write numbers.
std::string range_message(std::string_view kind, std::string_view name, float value,
                          std::string_view tail);
// "{kind}: unknown param '{name}'".
std::string unknown_param_message(std::string_view kind, std::string_view name);

template <class Owner> struct Param {
    std::string_view name;
    float Owner::*member;
    float lo;
    float hi;
    // What follows the value in a refusal: the range as the kind writes it, with its unit.
    std::string_view tail;
    bool frequency = false;
    // Recomputes what the owner derives from the value (coefficients, step sizes); null where
    // the value is read as it is.
    void (Owner::*changed)() noexcept = nullptr;

    ParamRange range() const noexcept { return {lo, hi, frequency}; }

    // Refuses a value out of range with the kind's text; builds no text when it accepts.
    Result<void> check(std::string_view kind, float value) const {
        if (!in_range(value, lo, hi))
            return fail(range_message(kind, name, value, tail));
        return {};
    }

    float read(const Owner &owner) const noexcept { return owner.*member; }

    void write(Owner &owner, float value) const noexcept {
        owner.*member = value;
        if (changed)
            (owner.*changed)();
    }
};

// The four processor calls over a table. Nothing here allocates for a name and value the table
// accepts, so the audio thread may replay set on a clone.
namespace param_table {

template <class Owner, std::size_t N>
const Param<Owner> *find(const Param<Owner> (&table)[N], std::string_view name) noexcept {
    for (const Param<Owner> &p : table)
        if (p.name == name)
            return &p;
    return nullptr;
}

template <class Owner, std::size_t N>
Result<void> set(const Param<Owner> (&table)[N], std::string_view kind, Owner &owner,
                 std::string_view name, float value) {
    const Param<Owner> *p = find(table, name);
    if (!p)
        return fail(unknown_param_message(kind, name));
    if (auto ok = p->check(kind, value); !ok)
        return ok;
    p->write(owner, value);
    return {};
}

template <class Owner, std::size_t N>
std::optional<float> get(const Param<Owner> (&table)[N], const Owner &owner,
                         std::string_view name) noexcept {
    if (const Param<Owner> *p = find(table, name))
        return p->read(owner);
    return std::nullopt;
}

template <class Owner, std::size_t N>
std::optional<ParamRange> range(const Param<Owner> (&table)[N], std::string_view name) noexcept {
    if (const Param<Owner> *p = find(table, name))
        return p->range();
    return std::nullopt;
}

template <class Owner, std::size_t N>
std::vector<std::pair<std::string, float>> values(const Param<Owner> (&table)[N],
                                                  const Owner &owner) {
    std::vector<std::pair<std::string, float>> out;
    out.reserve(N);
    for (const Param<Owner> &p : table)
        out.emplace_back(std::string(p.name), p.read(owner));
    return out;
}

} // namespace param_table

} // namespace zorvi::audio
