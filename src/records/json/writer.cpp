/*
 * Turns numbers, strings and generic JSON values into JSON text by appending to the one buffer a
 * JsonWriter owns. Writes land in call order, so callers place brackets and commas around values,
 * with JsonObject tracking the comma between members. Floats go through to_chars and then
 * layout_float, which picks plain or exponent notation; strings go through one escape table. An
 * error does not stop later writes: it stays in the writer and finish returns it in place of the
 * text. The pretty form is made by re-reading finished compact text.
 */
#include "records/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace zorvi::records::json {

namespace {

// Lays out the shortest scientific digits of to_chars by the float format: plain notation for
// decimal exponents lo..hi (whole values get ".0"), else d[.ddd]e±x.
std::size_t layout_float(const char *sci, std::size_t len, int lo, int hi, char *out) noexcept {
    const char *p = sci;
    const char *end = sci + len;
    char *o = out;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char digits[24];
    int nd = 0;
    // Collects the digits without the point: 1.2345e+03 gives digits 12345 with nd 5, and exp
    // becomes 3 below.
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.')
            digits[nd++] = *p;
    int exp = 0;
    if (p < end) {
        ++p; // 'e'
        bool neg = *p == '-';
        // to_chars writes a sign for positive exponents too, so one character is skipped either
        // way.
        ++p;
        for (; p < end; ++p)
            exp = exp * 10 + (*p - '0');
        if (neg)
            exp = -exp;
    }
    if (exp >= lo && exp <= hi) {
        if (exp >= 0) {
            // With exp 3, digits 12345 become 1234.5; a lone digit 1 with exp 2 is padded with
            // zeros to 100 and then gets its ".0".
            int int_digits = exp + 1;
            for (int i = 0; i < int_digits; ++i)
                *o++ = i < nd ? digits[i] : '0';
            *o++ = '.';
            if (nd > int_digits) {
                for (int i = int_digits; i < nd; ++i)
                    *o++ = digits[i];
            } else {
                *o++ = '0';
            }
        } else {
            *o++ = '0';
            *o++ = '.';
            // 1.2e-04 gets three zeros after the point and gives 0.00012.
            for (int i = 0; i < -exp - 1; ++i)
                *o++ = '0';
            for (int i = 0; i < nd; ++i)
                *o++ = digits[i];
        }
    } else {
        *o++ = digits[0];
        if (nd > 1) {
            *o++ = '.';
            for (int i = 1; i < nd; ++i)
                *o++ = digits[i];
        }
        *o++ = 'e';
        *o++ = exp < 0 ? '-' : '+';
        // The exponent is written again from the number because to_chars pads it to two digits:
        // 1e-07 comes out as 1e-7.
        char eb[8];
        auto r = std::to_chars(eb, eb + sizeof eb, exp < 0 ? -exp : exp);
        for (char *q = eb; q < r.ptr; ++q)
            *o++ = *q;
    }
    return static_cast<std::size_t>(o - out);
}

constexpr char k_hex[] = "0123456789abcdef";

// 0: copied as is; else the letter of a short escape, or 'u' for \u00xx.
constexpr auto k_escape = [] {
    std::array<char, 256> t{};
    // This broad fill must come first, so that the short escapes below overwrite their control
    // characters.
    for (int c = 0; c < 0x20; ++c)
        t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

} // namespace

// Takes finite values only, as layout_float would treat the letters of inf or nan as digits. 1e15
// is written 1000000000000000.0, and 1e16 is written 1e+16.
std::size_t format_f64(double d, char *out) noexcept {
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    return layout_float(sci, static_cast<std::size_t>(r.ptr - sci), -5, 15, out);
}

// The float overload of to_chars gives the shortest digits that read back as the same float, so
// 0.8f is written 0.8; widening to double first would bring in extra digits.
std::size_t format_f32(float f, char *out) noexcept {
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific);
    return layout_float(sci, static_cast<std::size_t>(r.ptr - sci), -6, 12, out);
}

std::string f64_text(double d) {
    if (!std::isfinite(d))
        return "null";
    // format_f64 writes no terminator, so the string is built from the returned length.
    char buf[k_float_text_max];
    return std::string(buf, format_f64(d, buf));
}

std::string f32_text(float f) {
    if (!std::isfinite(f))
        return "null";
    char buf[k_float_text_max];
    return std::string(buf, format_f32(f, buf));
}

// Copies unescaped stretches in one append each; run marks the first byte not yet copied. Bytes
// from 0x80 up pass through unchecked, so the caller must supply UTF-8 to get valid JSON.
void append_escaped_string(std::string &out, std::string_view text) {
    out.push_back('"');
    const char *p = text.data();
    const char *end = p + text.size();
    const char *run = p;
    for (; p < end; ++p) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        char e = k_escape[static_cast<unsigned char>(*p)];
        if (e == 0)
            continue;
        out.append(run, p);
        if (e == 'u') {
            unsigned char c = static_cast<unsigned char>(*p);
            char u[6] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 15]};
            out.append(u, 6);
        } else {
            char s[2] = {'\\', e};
            out.append(s, 2);
        }
        run = p + 1;
    }
    out.append(run, end);
    out.push_back('"');
}

void JsonWriter::u64(std::uint64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    buf_.append(buf, r.ptr);
}

void JsonWriter::i64(std::int64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    buf_.append(buf, r.ptr);
}

void JsonWriter::f32(float f) {
    if (!std::isfinite(f))
        return null();
    char buf[k_float_text_max];
    buf_.append(buf, format_f32(f, buf));
}

void JsonWriter::f64(double d) {
    if (!std::isfinite(d))
        return null();
    char buf[k_float_text_max];
    buf_.append(buf, format_f64(d, buf));
}

void JsonWriter::string(std::string_view text) {
    append_escaped_string(buf_, text);
}

// On failure nothing is appended, which can leave a key without a value in the buffer; finish then
// returns the error instead of that text.
void JsonWriter::path(std::string_view native) {
    if (!platform::text::is_valid_utf8(native))
        return fail("path contains invalid UTF-8 characters");
    append_escaped_string(buf_, native);
}

// Keeps the first message and drops later ones, so the result names the earliest cause.
void JsonWriter::fail(std::string message) {
    if (!error_)
        error_ = std::move(message);
}

// Callable only on an rvalue, since it moves the error or the buffer out of the writer.
Result<std::string> JsonWriter::finish() && {
    if (error_)
        return zorvi::fail(std::move(*error_));
    return std::move(buf_);
}

// Unlike detail::write_key, this escapes the key, so it also suits keys that come from data, such
// as map entries.
void json_write_key(JsonObject &o, std::string_view key) {
    std::string &b = o.w.buffer();
    if (o.has_member)
        b.push_back(',');
    o.has_member = true;
    append_escaped_string(b, key);
    b.push_back(':');
}

void write_vec_bytes(JsonWriter &w, std::string_view bytes) {
    w.raw(bytes);
}
void write_json_escaped_str(JsonWriter &w, std::string_view text) {
    w.string(text);
}

// Floats are handled here too, and a value that is not a number is written as null.
void json_write_integer(JsonWriter &w, const JsonValue &n) {
    switch (n.kind()) {
    case JsonValue::Kind::UInt:
        return w.u64(n.as_u64());
    case JsonValue::Kind::NegInt:
        return w.i64(n.as_i64());
    case JsonValue::Kind::Float:
        return w.f64(n.as_f64());
    default:
        return w.null();
    }
}

// Recurses into arrays and objects, so stack use grows with nesting depth. Members come out in
// their stored order.
void json_write_value(JsonWriter &w, const JsonValue &v) {
    switch (v.kind()) {
    case JsonValue::Kind::Null:
        return w.null();
    case JsonValue::Kind::Bool:
        return w.boolean(v.as_bool());
    case JsonValue::Kind::UInt:
    case JsonValue::Kind::NegInt:
    case JsonValue::Kind::Float:
        return json_write_integer(w, v);
    case JsonValue::Kind::String:
        return w.string(v.as_string());
    case JsonValue::Kind::Array: {
        w.raw('[');
        bool first = true;
        for (const auto &e : v.as_array()) {
            if (!first)
                w.raw(',');
            first = false;
            json_write_value(w, e);
        }
        return w.raw(']');
    }
    case JsonValue::Kind::Object: {
        JsonObject o = json_begin_object(w);
        for (const auto &m : v.members()) {
            json_write_key(o, m.key);
            json_write_value(w, m.value);
        }
        return json_end_object(o);
    }
    }
}

// A separate writer is needed because json_prettify takes one whole compact text, while w may
// already hold other output. Indentation starts from zero wherever the text lands in w.
void json_write_value_pretty(JsonWriter &w, const JsonValue &v) {
    JsonWriter compact;
    json_write_value(compact, v);
    w.raw(json_prettify(compact.buffer()));
}

// Expects compact input, as whitespace between tokens would be copied along.
std::string json_prettify(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    int depth = 0;
    // Reads depth by reference, so depth must change before the call: up after an opening bracket,
    // down before a closing one.
    auto newline = [&] {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        switch (c) {
        case '"': {
            std::size_t j = i + 1;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. Brackets, commas and colons inside strings are thus never laid out.
            while (j < s.size() && s[j] != '"')
                j += s[j] == '\\' ? 2 : 1;
            out.append(s.substr(i, j + 1 - i));
            i = j;
            break;
        }
        case '{':
        case '[':
            // Empty containers stay on one line; taking the closer here as well keeps depth
            // balanced, since neither bracket is counted.
            if (i + 1 < s.size() && s[i + 1] == (c == '{' ? '}' : ']')) {
                out.push_back(c);
                out.push_back(s[++i]);
                break;
            }
            out.push_back(c);
            ++depth;
            newline();
            break;
        case '}':
        case ']':
            --depth;
            newline();
            out.push_back(c);
            break;
        case ',':
            out.push_back(',');
            newline();
            break;
        case ':':
            out.append(": ");
            break;
        default:
            out.push_back(c);
            break;
        }
    }
    return out;
}

Result<std::string> to_json_string(const JsonValue &v) {
    JsonWriter w;
    json_write_value(w, v);
    return std::move(w).finish();
}

Result<std::string> to_json_string_pretty(const JsonValue &v) {
    auto t = to_json_string(v);
    if (!t)
        return t;
    return json_prettify(*t);
}

// ---- field writers ----
void json_write_path_field(JsonObject &o, std::string_view k, std::string_view native) {
    json_write_key(o, k);
    o.w.path(native);
}

namespace {
// The comma goes before each element but the first, so an empty span gives [].
template <class T, class F> void array(JsonWriter &w, std::span<const T> v, F write) {
    w.raw('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i)
            w.raw(',');
        write(v[i]);
    }
    w.raw(']');
}
} // namespace

void json_write_string_array(JsonWriter &w, std::span<const std::string> v) {
    array(w, v, [&](const std::string &x) { w.string(x); });
}
void json_write_u8_array(JsonWriter &w, std::span<const std::uint8_t> v) {
    // The parameter widens each byte to an integer, so 65 is written as a number and not as a
    // letter.
    array(w, v, [&](std::uint64_t x) { w.u64(x); });
}
void json_write_f32_vec(JsonWriter &w, const std::vector<float> &v) {
    json_write_f32_slice(w, std::span<const float>(v));
}
void json_write_f32_slice(JsonWriter &w, std::span<const float> v) {
    // Non-finite elements become null, so the array keeps its length.
    array(w, v, [&](float x) { w.f32(x); });
}

} // namespace zorvi::records::json
