/*
 * Turns JSON into plain C++ values and enum indexes, and builds the texts of the errors met on the
 * way. Input comes in two forms: a value already parsed, or a text under a TextReader's cursor.
 * The text side mostly reads one token into a JsonValue and hands it to the same check the parsed
 * side uses, so both accept the same input and word their refusals alike; only the text side adds
 * a position. Text readers share the cursor and the nesting allowance, so an opening bracket taken
 * with enter() must be matched by leave() at its closing one.
 */
#include "records/json/record.hpp"

#include "records/json/writer.hpp"

#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace zorvi::records::json {

namespace {

// A scalar token where a value of one kind is due; the kind's reason gets the position.
template <class Read>
auto scalar_at(TextReader &r, std::string_view expected, Read read) -> decltype(read(JsonValue{})) {
    // A failure here comes from the reader with its position already set, so it is passed on
    // untouched.
    auto t = detail::scalar_for(r, expected);
    if (!t)
        return std::unexpected(t.error());
    auto v = read(*t);
    // The check knows nothing of the text, so only its message is kept; the cursor now stands
    // behind the token, and that is the position reported.
    if (!v)
        return std::unexpected(r.error(v.error().message));
    return v;
}

// Assigns only on success: after an error `out` still holds what it held before.
template <class T> Result<void> store(Result<T> v, T &out) {
    if (!v)
        return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}

} // namespace

// ---- plain kinds ----
Result<void> JsonCodec<bool>::from_value(const JsonValue &v, bool &out, Hint) {
    return store(value_to_bool(v), out);
}
Result<void> JsonCodec<bool>::from_text(TextReader &r, bool &out, Hint) {
    return store(scalar_at(r, "a boolean", value_to_bool), out);
}

Result<void> JsonCodec<float>::from_value(const JsonValue &v, float &out, Hint h) {
    return store(value_to_f32(v, h.finite), out);
}
Result<void> JsonCodec<float>::from_text(TextReader &r, float &out, Hint h) {
    // The lambda carries h.finite along, since scalar_at calls its check with the token alone.
    return store(scalar_at(r, "f32", [&](const JsonValue &t) { return value_to_f32(t, h.finite); }),
                 out);
}

Result<void> JsonCodec<double>::from_value(const JsonValue &v, double &out, Hint h) {
    return store(h.finite ? value_to_finite_f64(v) : value_to_f64(v), out);
}
Result<void> JsonCodec<double>::from_text(TextReader &r, double &out, Hint h) {
    return store(scalar_at(r, "f64",
                           [&](const JsonValue &t) {
                               // Without the finite hint an infinite result is let through as it
                               // is.
                               return h.finite ? value_to_finite_f64(t) : value_to_f64(t);
                           }),
                 out);
}

Result<void> JsonCodec<std::string>::from_value(const JsonValue &v, std::string &out, Hint) {
    // Nothing is converted to a string: the integer 5 fails with "invalid type: integer `5`,
    // expected a string".
    if (!v.is_string())
        return fail(invalid_type_text(describe_value(v), "a string"));
    out = v.as_string();
    return {};
}
Result<void> JsonCodec<std::string>::from_text(TextReader &r, std::string &out, Hint) {
    if (r.peek_ws() == '"') {
        auto s = json_read_str(r);
        if (!s)
            return std::unexpected(s.error());
        // Copied at once, because the view ends with the next string read.
        out.assign(*s);
        return {};
    }
    // No string follows, so this path can only fail. The token is still read, so that the message
    // can name it and a malformed token is reported as such.
    auto t = detail::scalar_for(r, "a string");
    if (!t)
        return std::unexpected(t.error());
    return std::unexpected(r.error(invalid_type_text(describe_value(*t), "a string")));
}

// Takes a value of any kind, containers included, and so cannot fail.
Result<void> JsonCodec<JsonValue>::from_value(const JsonValue &v, JsonValue &out, Hint) {
    out = v;
    return {};
}
Result<void> JsonCodec<JsonValue>::from_text(TextReader &r, JsonValue &out, Hint) {
    ZORVI_TRY(out, json_read_value(r));
    return {};
}

// ---- named text readers ----
Result<std::string> json_read_string(TextReader &r) {
    return read_json_text<std::string>(r);
}
Result<std::optional<std::uint8_t>> json_read_option_u8(TextReader &r) {
    return read_json_text<std::optional<std::uint8_t>>(r);
}
Result<std::vector<std::string>> parse_json_string_list(std::string_view text) {
    return parse_json<std::vector<std::string>>(text);
}

// ---- messages ----
std::string describe_value(const JsonValue &v) {
    // Scalars are described with their value, containers by kind alone, so a large array or object
    // does not end up in a message.
    switch (v.kind()) {
    case JsonValue::Kind::Null:
        return "null";
    case JsonValue::Kind::Bool:
        return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::UInt:
        return fmt::format("integer `{}`", v.as_u64());
    case JsonValue::Kind::NegInt:
        return fmt::format("integer `{}`", v.as_i64());
    case JsonValue::Kind::Float:
        return fmt::format("floating point `{}`", f64_text(v.as_f64()));
    case JsonValue::Kind::String: {
        std::string s = "string ";
        append_escaped_string(s, v.as_string());
        return s;
    }
    case JsonValue::Kind::Array:
        return "sequence";
    case JsonValue::Kind::Object:
        return "map";
    }
    return "null";
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value_text(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length_text(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}
// The wording depends on the count: "`a`", then "`a` or `b`", then "one of `a`, `b`, `c`".
std::string expected_names_text(std::span<const std::string_view> names) {
    if (names.empty())
        return "no variants";
    if (names.size() == 1)
        return fmt::format("`{}`", names[0]);
    if (names.size() == 2)
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string s = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i)
            s += ", ";
        s += fmt::format("`{}`", names[i]);
    }
    return s;
}
std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names) {
    return fmt::format("unknown variant `{}`, expected {}", name, expected_names_text(names));
}
std::string missing_field_text(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}
std::string duplicate_field_text(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}
// Only a count of 1 drops the plural: "2 elements", "1 element", "0 elements".
std::string record_length_text(std::string_view expected_name, std::size_t fields) {
    return fmt::format("{} with {} element{}", expected_name, fields, fields == 1 ? "" : "s");
}

// ---- parsed values ----
Result<std::uint64_t> value_to_unsigned(const JsonValue &v, std::uint64_t max,
                                        std::string_view expected) {
    // An integer out of range is an invalid value, anything else an invalid type. With max 255,
    // both 300 and -1 are invalid values, while a Float is an invalid type even when it is whole.
    if (v.kind() == JsonValue::Kind::UInt) {
        if (v.as_u64() > max)
            return fail(invalid_value_text(describe_value(v), expected));
        return v.as_u64();
    }
    if (v.kind() == JsonValue::Kind::NegInt)
        return fail(invalid_value_text(describe_value(v), expected));
    return fail(invalid_type_text(describe_value(v), expected));
}

Result<std::int64_t> value_to_signed(const JsonValue &v, std::int64_t min, std::int64_t max,
                                     std::string_view expected) {
    if (v.kind() == JsonValue::Kind::UInt) {
        // The cast keeps the comparison unsigned and needs a max of zero or more; a negative one
        // would become a huge limit. Past this test the value fits int64, so the cast back below
        // loses nothing.
        if (v.as_u64() > static_cast<std::uint64_t>(max))
            return fail(invalid_value_text(describe_value(v), expected));
        return static_cast<std::int64_t>(v.as_u64());
    }
    if (v.kind() == JsonValue::Kind::NegInt) {
        // Only the lower bound is tested on this branch; with min -128, -129 fails and -128
        // passes.
        if (v.as_i64() < min)
            return fail(invalid_value_text(describe_value(v), expected));
        return v.as_i64();
    }
    return fail(invalid_type_text(describe_value(v), expected));
}

Result<double> value_to_f64(const JsonValue &v) {
    // Integers pass as well, but beyond 2^53 a double cannot hold each of them exactly.
    if (!v.is_number())
        return fail(invalid_type_text(describe_value(v), "f64"));
    return v.as_f64();
}

Result<double> value_to_finite_f64(const JsonValue &v) {
    auto d = value_to_f64(v);
    // `d` is tested first so that a wrong type keeps its own message instead of being
    // dereferenced.
    if (d && !std::isfinite(*d))
        return fail(invalid_value_text(describe_value(v), "a finite f64"));
    return d;
}

Result<float> value_to_f32(const JsonValue &v, bool finite) {
    float f;
    switch (v.kind()) {
    // Integers convert straight to the nearest f32 (through f64 they could round twice).
    case JsonValue::Kind::UInt:
        f = static_cast<float>(v.as_u64());
        break;
    case JsonValue::Kind::NegInt:
        f = static_cast<float>(v.as_i64());
        break;
    // C++ does not define the cast of a double beyond the float range, so infinity is chosen by
    // hand: 1e39 gives infinity, -1e39 negative infinity, and 3.4028235e38 still rounds to the
    // largest f32. A NaN fails the comparison and goes through the cast.
    case JsonValue::Kind::Float: {
        double d = v.as_f64();
        // At or beyond the midpoint above the largest f32 the nearest value is infinite.
        if (std::fabs(d) >= 3.4028235677973366e38)
            f = d < 0 ? -std::numeric_limits<float>::infinity()
                      : std::numeric_limits<float>::infinity();
        else
            f = static_cast<float>(d);
        break;
    }
    default:
        return fail(invalid_type_text(describe_value(v), "f32"));
    }
    // Tested after narrowing, since 1e39 is finite as a double but not as an f32.
    if (finite && !std::isfinite(f))
        return fail(invalid_value_text(describe_value(v), "a finite f32"));
    return f;
}

Result<bool> value_to_bool(const JsonValue &v) {
    if (!v.is_bool())
        return fail(invalid_type_text(describe_value(v), "a boolean"));
    return v.as_bool();
}

// ---- helpers of the codecs ----
namespace detail {

// Compares byte for byte, case included, and returns the index of the first match or -1.
int find_wire_name(std::span<const std::string_view> names, std::string_view text) noexcept {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text)
            return static_cast<int>(i);
    return -1;
}

// Accepts a variant as "name" or as {"name": null} and returns its index in `names`.
Result<std::size_t> enum_from_value(const JsonValue &v, std::span<const std::string_view> names) {
    if (v.is_string()) {
        int i = find_wire_name(names, v.as_string());
        if (i < 0)
            return fail(unknown_variant_text(v.as_string(), names));
        return static_cast<std::size_t>(i);
    }
    if (v.is_object()) {
        // The size test must come before members()[0], which an empty object does not have.
        if (v.size() != 1)
            return fail(invalid_value_text("map", "map with a single key"));
        const auto &m = v.members()[0];
        int i = find_wire_name(names, m.key);
        if (i < 0)
            return fail(unknown_variant_text(m.key, names));
        if (!m.value.is_null())
            return fail(invalid_type_text(describe_value(m.value), "unit"));
        return static_cast<std::size_t>(i);
    }
    return fail(invalid_type_text(describe_value(v), "string or map"));
}

// Text form of enum_from_value, taking the same two shapes. The name is looked up as soon as it is
// read, so an unknown one is reported before any fault later in the object.
Result<std::size_t> enum_from_text(TextReader &r, std::span<const std::string_view> names) {
    int c = r.peek_ws();
    if (c == '"') {
        auto s = json_read_str(r);
        if (!s)
            return std::unexpected(s.error());
        int i = find_wire_name(names, *s);
        if (i < 0)
            return std::unexpected(r.error(unknown_variant_text(*s, names)));
        return static_cast<std::size_t>(i);
    }
    if (c == -1)
        return std::unexpected(r.error("EOF while parsing a value"));
    if (c != '{')
        return std::unexpected(r.error_next("expected value"));
    // Takes one from the allowance, given back by leave() at the closing brace.
    auto open = r.enter();
    if (!open)
        return std::unexpected(open.error());
    c = r.peek_ws();
    if (c == -1)
        return std::unexpected(r.error("EOF while parsing a value"));
    // An empty object ends up here too, as "}" is not a quote.
    if (c != '"')
        return std::unexpected(r.error_next("expected value"));
    auto s = json_read_str(r);
    if (!s)
        return std::unexpected(s.error());
    // Only the index is kept from here on; reading the member's value may overwrite the string
    // behind `s`.
    int i = find_wire_name(names, *s);
    if (i < 0)
        return std::unexpected(r.error(unknown_variant_text(*s, names)));
    auto colon = json_expect_colon(r);
    if (!colon)
        return std::unexpected(colon.error());
    auto null = json_read_null_if_present(r);
    if (!null)
        return std::unexpected(null.error());
    // The whole value is read just to describe it: {"a": 5} gives "invalid type: integer `5`,
    // expected unit". A syntax error inside it is reported instead.
    if (!*null) {
        auto v = json_read_value(r);
        if (!v)
            return std::unexpected(v.error());
        return std::unexpected(r.error(invalid_type_text(describe_value(*v), "unit")));
    }
    c = r.peek_ws();
    if (c == '}') {
        r.bump();
        r.leave();
        return static_cast<std::size_t>(i);
    }
    if (c == -1)
        return std::unexpected(r.error("EOF while parsing an object"));
    // A comma lands here as well, so a second member is refused.
    return std::unexpected(r.error_next("expected value"));
}

// Refuses a container at its bracket, without consuming it or touching the allowance, so that the
// message can say what was expected. The end of the text is left to json_read_scalar.
Result<JsonValue> scalar_for(TextReader &r, std::string_view expected) {
    int c = r.peek_ws();
    if (c == '[')
        return std::unexpected(r.error_next(invalid_type_text("sequence", expected)));
    if (c == '{')
        return std::unexpected(r.error_next(invalid_type_text("map", expected)));
    return json_read_scalar(r);
}

// On success "[" is consumed and one level of the allowance is held until the list's end is read.
// Any other token is read only to be named in the error.
Result<void> begin_list(TextReader &r, std::string_view expected) {
    if (r.peek_ws() == '[')
        return r.enter();
    auto t = scalar_for(r, expected);
    if (!t)
        return std::unexpected(t.error());
    return std::unexpected(r.error(invalid_type_text(describe_value(*t), expected)));
}

// Closes an array whose expected elements have all been read, giving back the allowance taken at
// its "[".
Result<void> end_record_array(TextReader &r) {
    int c = r.peek_ws();
    if (c == ']') {
        r.bump();
        r.leave();
        return {};
    }
    if (c == -1)
        return std::unexpected(r.error("EOF while parsing a list"));
    // The comma is stepped over to tell two faults apart: after two expected elements, [1,2,] is a
    // "trailing comma" and [1,2,3] has "trailing characters", reported at the 3.
    if (c == ',') {
        r.bump();
        if (r.peek_ws() == ']')
            return std::unexpected(r.error_next("trailing comma"));
    }
    return std::unexpected(r.error_next("trailing characters"));
}

// `expected` is used twice: scalar_for names it when a container is found, value_to_unsigned when
// the token has the wrong type or exceeds max.
Result<std::uint64_t> unsigned_from_text(TextReader &r, std::uint64_t max,
                                         std::string_view expected) {
    return scalar_at(r, expected,
                     [&](const JsonValue &t) { return value_to_unsigned(t, max, expected); });
}

Result<std::int64_t> signed_from_text(TextReader &r, std::int64_t min, std::int64_t max,
                                      std::string_view expected) {
    return scalar_at(r, expected,
                     [&](const JsonValue &t) { return value_to_signed(t, min, max, expected); });
}

} // namespace detail

} // namespace zorvi::records::json
