#pragma once
// The one JSON writer: compact text, fixed number and string forms, keys in declaration order.
// A declared record is written in one pass into one buffer; the first failure (a path that is
// not UTF-8) sticks and the whole text is dropped.
#include "platform/error.hpp"
#include "platform/text/utf8.hpp"
#include "records/json/value.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zorvi::records::json {

class JsonWriter {
public:
    JsonWriter() { buf_.reserve(128); }

    void raw(std::string_view bytes) { buf_.append(bytes); }
    void raw(char c) { buf_.push_back(c); }
    void null() { buf_.append("null"); }
    void boolean(bool b) { buf_.append(b ? "true" : "false"); }
    void u64(std::uint64_t n);
    void i64(std::int64_t n);
    void f32(float f);  // "null" when not finite
    void f64(double d); // "null" when not finite
    void string(std::string_view text);
    // A file-system path's native bytes: fails the write unless they are UTF-8.
    void path(std::string_view native);

    void fail(std::string message);
    bool failed() const noexcept { return error_.has_value(); }
    std::string &buffer() noexcept { return buf_; }
    // The text, or the first failure.
    Result<std::string> finish() &&;

private:
    std::string buf_;
    std::optional<std::string> error_;
};

// Number and string texts, also used for the found part of reader messages.
inline constexpr std::size_t k_float_text_max = 32;
// Writes the text of a finite value into out (at least k_float_text_max bytes); returns its length.
std::size_t format_f64(double d, char *out) noexcept;
std::size_t format_f32(float f, char *out) noexcept;
std::string f64_text(double d); // "null" when not finite
std::string f32_text(float f);
void append_escaped_string(std::string &out, std::string_view text); // with the quotes

// Object state of the record being written: decides the comma before the next key.
struct JsonObject {
    JsonWriter &w;
    bool has_member = false;
};
inline JsonObject json_begin_object(JsonWriter &w) {
    w.raw('{');
    return JsonObject{w};
}
inline void json_end_object(JsonObject &o) {
    o.w.raw('}');
}
// Comma (unless first), key, colon: the value follows.
void json_write_key(JsonObject &o, std::string_view key);

namespace detail {
// The key of a declared record: written as it stands (declared keys need no escaping).
inline void write_key(JsonWriter &w, bool &first, std::string_view key) {
    std::string &b = w.buffer();
    if (!first)
        b.push_back(',');
    first = false;
    b.push_back('"');
    b.append(key);
    b.append("\":", 2);
}
} // namespace detail

void write_vec_bytes(JsonWriter &w, std::string_view bytes);
void write_json_escaped_str(JsonWriter &w, std::string_view text);
void json_write_integer(JsonWriter &w, const JsonValue &number);
void json_write_value(JsonWriter &w, const JsonValue &v);
void json_write_value_pretty(JsonWriter &w, const JsonValue &v);

// Field writer: comma, key, colon, value. Values: bool, integers, float, double, text, a list
// of texts, a JsonValue, or an optional of one of these (null when empty).
template <class T> void json_write_field(JsonObject &o, std::string_view key, const T &v);
// A native path: its UTF-8 text, or the writer's sticky failure when it is not UTF-8.
void json_write_path_field(JsonObject &o, std::string_view key, std::string_view native);

// Entries of a string-keyed map as further members, in the map's own iteration order.
// write_value(JsonWriter&, const V&) writes one value.
template <class Map, class WriteValue>
void json_write_merged_map_entries(JsonObject &o, const Map &map, WriteValue &&write_value) {
    for (const auto &[k, v] : map) {
        json_write_key(o, k);
        write_value(o.w, v);
    }
}

// Top-level lists.
void json_write_string_array(JsonWriter &w, std::span<const std::string> v);
void json_write_u8_array(JsonWriter &w, std::span<const std::uint8_t> v);
void json_write_f32_vec(JsonWriter &w, const std::vector<float> &v);
void json_write_f32_slice(JsonWriter &w, std::span<const float> v);

// Reformats a compact text in the two-space pretty layout (no final line break).
std::string json_prettify(std::string_view compact);

// How a type is written and read. Defined for plain kinds, optionals, lists, JsonValue,
// declared records and wire-name enums in records/json/record.hpp; a type with its own shape
// (a tagged enum) specialises it with write/from_value/from_text.
template <class T, class Enable = void> struct JsonCodec;

template <class T>
concept JsonWritable = requires(JsonWriter &w, const T &v) {
    JsonCodec<T>::write(w, v);
};

Result<std::string> to_json_string(const JsonValue &v);
Result<std::string> to_json_string_pretty(const JsonValue &v);

template <class T>
requires JsonWritable<T> Result<std::string> to_json_string(const T &v) {
    JsonWriter w;
    JsonCodec<T>::write(w, v);
    return std::move(w).finish();
}

template <class T>
requires JsonWritable<T> Result<std::string> to_json_string_pretty(const T &v) {
    auto text = to_json_string(v);
    if (!text)
        return text;
    return json_prettify(*text);
}

namespace detail {
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

template <class T> void write_plain(JsonWriter &w, const T &v) {
    if constexpr (std::is_same_v<T, bool>)
        w.boolean(v);
    else if constexpr (std::is_same_v<T, float>)
        w.f32(v);
    else if constexpr (std::is_same_v<T, double>)
        w.f64(v);
    else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>)
        w.u64(v);
    else if constexpr (std::is_integral_v<T>)
        w.i64(v);
    else if constexpr (std::is_same_v<T, JsonValue>)
        json_write_value(w, v);
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        json_write_string_array(w, v);
    else {
        static_assert(std::is_convertible_v<const T &, std::string_view>, "no JSON form");
        w.string(v);
    }
}
} // namespace detail

template <class T> void json_write_field(JsonObject &o, std::string_view key, const T &v) {
    json_write_key(o, key);
    if constexpr (detail::is_optional<T>::value) {
        if (v)
            detail::write_plain(o.w, *v);
        else
            o.w.null();
    } else {
        detail::write_plain(o.w, v);
    }
}

} // namespace zorvi::records::json
