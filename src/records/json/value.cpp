/*
 * Builds, copies, compares and searches a JSON value held as a kind tag over one shared storage
 * slot. Strings, arrays and objects live in that slot by placement new, so the tag decides which
 * destructor, copy or move runs and must match what was built there. Objects are member lists
 * sorted by key without duplicates; lookup and insertion use binary search and depend on that
 * order.
 */
#include "records/json/value.hpp"

#include "records/json/writer.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>

namespace zorvi::records::json {

JsonValue JsonValue::object() {
    JsonValue v;
    v.kind_ = Kind::Object;
    new (&v.o_) Object();
    return v;
}

JsonValue JsonValue::from_f32(float f) {
    char buf[k_float_text_max];
    // For NaN and both infinities f - f is NaN, so the test fails and they are widened directly,
    // without going through text.
    if (!(f - f == 0.0f))
        return JsonValue(static_cast<double>(f));
    std::size_t n = format_f32(f, buf);
    double d = 0;
    // Reading the float's text back as a double gives the number that text spells, not the exact
    // widening of the 32-bit value.
    std::from_chars(buf, buf + n, d);
    return JsonValue(d);
}

// Takes the list as it is: the caller must supply keys in ascending order without repeats, or
// later lookups can miss members.
JsonValue JsonValue::from_sorted_members(Object members) {
    JsonValue v;
    v.kind_ = Kind::Object;
    new (&v.o_) Object(std::move(members));
    return v;
}

JsonValue JsonValue::from_members(Object members) {
    // Stable, so among equal keys the later one stays last and wins.
    std::stable_sort(members.begin(), members.end(),
                     [](const JsonMember &a, const JsonMember &b) { return a.key < b.key; });
    Object out;
    out.reserve(members.size());
    for (auto &m : members) {
        // Equal keys are adjacent after the sort, so comparing with the last kept member is
        // enough: b=1, a=2, b=3 becomes a=2, b=3.
        if (!out.empty() && out.back().key == m.key)
            out.back().value = std::move(m.value);
        else
            out.push_back(std::move(m));
    }
    return from_sorted_members(std::move(out));
}

void JsonValue::destroy() noexcept {
    switch (kind_) {
    case Kind::String:
        s_.~basic_string();
        break;
    case Kind::Array:
        a_.~Array();
        break;
    case Kind::Object:
        o_.~Object();
        break;
    default:
        break;
    }
    // With the tag back at Null, a second call does nothing and the slot can be built on again.
    kind_ = Kind::Null;
}

void JsonValue::copy_from(const JsonValue &o) {
    switch (o.kind_) {
    case Kind::String:
        new (&s_) std::string(o.s_);
        break;
    case Kind::Array:
        new (&a_) Array(o.a_);
        break;
    case Kind::Object:
        new (&o_) Object(o.o_);
        break;
    default:
        u_ = o.u_;
        break;
    }
    // Set last, so a copy that throws leaves the tag unchanged and never naming a payload that was
    // not built.
    kind_ = o.kind_;
}

// Expects no live payload in this value. The source keeps its kind and a moved-from payload, which
// its own destructor still has to release.
void JsonValue::move_from(JsonValue &&o) noexcept {
    switch (o.kind_) {
    case Kind::String:
        new (&s_) std::string(std::move(o.s_));
        break;
    case Kind::Array:
        new (&a_) Array(std::move(o.a_));
        break;
    case Kind::Object:
        new (&o_) Object(std::move(o.o_));
        break;
    default:
        u_ = o.u_;
        break;
    }
    kind_ = o.kind_;
}

JsonValue::JsonValue(const JsonValue &o) : kind_(Kind::Null), u_(0) {
    copy_from(o);
}
JsonValue::JsonValue(JsonValue &&o) noexcept : kind_(Kind::Null), u_(0) {
    move_from(std::move(o));
}
JsonValue &JsonValue::operator=(const JsonValue &o) {
    if (this != &o) {
        // Copying first keeps the old value intact if the copy throws, and lets o be an element
        // inside this value.
        JsonValue tmp(o);
        destroy();
        move_from(std::move(tmp));
    }
    return *this;
}
JsonValue &JsonValue::operator=(JsonValue &&o) noexcept {
    if (this != &o) {
        // o may live inside this value: move it out before destroying.
        JsonValue tmp(std::move(o));
        destroy();
        move_from(std::move(tmp));
    }
    return *this;
}

double JsonValue::as_f64() const noexcept {
    switch (kind_) {
    case Kind::UInt:
        // Integers above 2^53 may round: 9007199254740993 becomes 9007199254740992.
        return static_cast<double>(u_);
    case Kind::NegInt:
        return static_cast<double>(i_);
    case Kind::Float:
        return d_;
    default:
        return 0.0;
    }
}

// Gives nullptr both for a missing key and for a value that is not an object. A later insert may
// move the members and leave the pointer dangling.
const JsonValue *JsonValue::find(std::string_view key) const noexcept {
    if (kind_ != Kind::Object)
        return nullptr;
    auto it =
        std::lower_bound(o_.begin(), o_.end(), key, [](const JsonMember &m, std::string_view k) {
            return std::string_view(m.key) < k;
        });
    if (it == o_.end() || it->key != key)
        return nullptr;
    return &it->value;
}

// Null turns into an empty object first; any other kind must already be Object. An existing key
// has its value replaced, and a new one goes in at its sorted position. The reference holds only
// until the member list next changes.
JsonValue &JsonValue::insert(std::string key, JsonValue value) {
    if (kind_ == Kind::Null)
        *this = object();
    auto it = std::lower_bound(o_.begin(), o_.end(), key,
                               [](const JsonMember &m, const std::string &k) { return m.key < k; });
    if (it != o_.end() && it->key == key) {
        it->value = std::move(value);
        return it->value;
    }
    it = o_.insert(it, JsonMember{std::move(key), std::move(value)});
    return it->value;
}

JsonValue &JsonValue::push_back(JsonValue value) {
    if (kind_ == Kind::Null)
        *this = array();
    a_.push_back(std::move(value));
    return a_.back();
}

std::size_t JsonValue::size() const noexcept {
    if (kind_ == Kind::Array)
        return a_.size();
    if (kind_ == Kind::Object)
        return o_.size();
    return 0;
}

bool operator==(const JsonValue &a, const JsonValue &b) noexcept {
    // Numbers of different kinds are unequal, so UInt 1 does not equal Float 1.0.
    if (a.kind_ != b.kind_)
        return false;
    switch (a.kind_) {
    case JsonValue::Kind::Null:
        return true;
    case JsonValue::Kind::Bool:
        return a.b_ == b.b_;
    case JsonValue::Kind::UInt:
        return a.u_ == b.u_;
    case JsonValue::Kind::NegInt:
        return a.i_ == b.i_;
    // Bits, so -0.0 and 0.0 differ.
    case JsonValue::Kind::Float:
        return std::bit_cast<std::uint64_t>(a.d_) == std::bit_cast<std::uint64_t>(b.d_);
    case JsonValue::Kind::String:
        return a.s_ == b.s_;
    case JsonValue::Kind::Array:
        return a.a_ == b.a_;
    case JsonValue::Kind::Object:
        return a.o_ == b.o_;
    }
    return false;
}

} // namespace zorvi::records::json
