#pragma once
// Record declarations: one list of fields per record drives the writer, the text reader and the
// parsed-value reader, in object and array form. Plain kinds follow from the member's type.
//
// Declaring a record (keys in declaration order; defaults are the member initialisers, or the
// result of `static T json_default()` when the record has one):
//
//   struct CrossfadeCfg {
//       std::uint32_t overlap_ms = 0;               // required
//       std::optional<std::string> label;           // optional: null or absent is none
//       std::uint8_t curve = 1;                     // defaulted: absent keeps 1
//       std::uint64_t index = 0;                    // named "usize" in messages
//       static constexpr auto json_record() {
//           namespace j = zorvi::records::json;
//           return j::record<CrossfadeCfg>("struct CrossfadeCfg",
//               j::field("overlapMs", &CrossfadeCfg::overlap_ms).alt("overlap_ms"),
//               j::field("label", &CrossfadeCfg::label).may_run_out(),
//               j::field("curve", &CrossfadeCfg::curve).defaulted(),
//               j::field("index", &CrossfadeCfg::index).usize());
//       }
//   };
//   // to_json_string(cfg), parse_json<CrossfadeCfg>(text), read_json_value<CrossfadeCfg>(value)
//
// `.finite()` on a float field refuses values that are not finite at the field's width.
// `record<T>(...).whole_default()` makes every field defaulted (a settings record).
// `record<T>(...).added_after(n)`: the array form's first n fields stay its length; later ones
// may be left out.
// A wire-name enum (values 0..n-1 in declaration order) declares, in its own namespace:
//   inline constexpr std::string_view k_mode_names[] = {"ordered", "shuffle"};
//   constexpr zorvi::records::json::WireNames json_wire_names(Mode) { return k_mode_names; }
// `.path()` on a text field writes it as a file-system path (the write fails unless it is UTF-8).
// Keys are written as they stand: they must need no escaping.
// The machinery that need not be a template, its support and the error texts are record.cpp.
#include "records/json/reader.hpp"
#include "records/json/value.hpp"
#include "records/json/writer.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorvi::records::json {

// ---- error texts ---------------------------------------------------------------------------
// The found part: "null", "boolean `true`", "integer `5`", "floating point `3.0`",
// "string \"a\"", "sequence", "map".
std::string describe_value(const JsonValue &v);
std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string invalid_length_text(std::size_t length, std::string_view expected);
std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names);
// "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names_text(std::span<const std::string_view> names);
std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);
// "struct T with 2 elements" / "... with 1 element".
std::string record_length_text(std::string_view expected_name, std::size_t fields);

// ---- plain kinds from a parsed value (reasons without position) ------------------------------
Result<std::uint64_t> value_to_unsigned(const JsonValue &v, std::uint64_t max,
                                        std::string_view expected);
Result<std::int64_t> value_to_signed(const JsonValue &v, std::int64_t min, std::int64_t max,
                                     std::string_view expected);
Result<double> value_to_f64(const JsonValue &v);
// finite: refuse a value that is not finite as a 32-bit float ("expected a finite f32").
Result<float> value_to_f32(const JsonValue &v, bool finite = false);
Result<double> value_to_finite_f64(const JsonValue &v);
Result<bool> value_to_bool(const JsonValue &v);

// Field options that change how a plain kind is read or written.
struct Hint {
    bool usize = false;  // an unsigned 64-bit field named "usize" in messages
    bool finite = false; // refuse values that are not finite
    bool path = false;   // a text written as a file-system path
};

// ---- wire-name enums ----------------------------------------------------------------------
struct WireNames {
    const std::string_view *data = nullptr;
    std::size_t count = 0;
    template <std::size_t N>
    constexpr WireNames(const std::string_view (&names)[N]) noexcept : data(names), count(N) {}
    constexpr std::span<const std::string_view> span() const noexcept { return {data, count}; }
};

template <class E>
concept WireEnum = std::is_enum_v<E> && requires(E e) {
    { json_wire_names(e) } -> std::convertible_to<WireNames>;
};

template <WireEnum E> constexpr std::string_view wire_name(E e) noexcept {
    WireNames n = json_wire_names(e);
    auto i = static_cast<std::size_t>(e);
    return i < n.count ? n.data[i] : std::string_view{};
}

namespace detail {
// The index of an exact wire name, or -1.
int find_wire_name(std::span<const std::string_view> names, std::string_view text) noexcept;
// The enum rule on a parsed value / at a text's cursor; the variant's index.
Result<std::size_t> enum_from_value(const JsonValue &v, std::span<const std::string_view> names);
Result<std::size_t> enum_from_text(TextReader &r, std::span<const std::string_view> names);
// "[" or "{" at the cursor where a scalar is due: the invalid-type error; else the token.
Result<JsonValue> scalar_for(TextReader &r, std::string_view expected);
// A list at the cursor: consumes "[" (or fails with the invalid-type error naming expected).
Result<void> begin_list(TextReader &r, std::string_view expected);
// After a record's last array element: "]" or the trailing errors.
Result<void> end_record_array(TextReader &r);
// An integer token at the cursor in the given range; errors carry the position.
Result<std::uint64_t> unsigned_from_text(TextReader &r, std::uint64_t max,
                                         std::string_view expected);
Result<std::int64_t> signed_from_text(TextReader &r, std::int64_t min, std::int64_t max,
                                      std::string_view expected);

template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T> constexpr std::string_view int_name(Hint h) {
    if constexpr (std::same_as<T, std::uint8_t>)
        return "u8";
    else if constexpr (std::same_as<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::same_as<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::same_as<T, std::uint64_t>)
        return h.usize ? "usize" : "u64";
    else if constexpr (std::same_as<T, std::int8_t>)
        return "i8";
    else if constexpr (std::same_as<T, std::int16_t>)
        return "i16";
    else if constexpr (std::same_as<T, std::int32_t>)
        return "i32";
    else
        return "i64";
}
} // namespace detail

// ---- codecs of plain kinds ----------------------------------------------------------------
// Writing stays inline (the hot path); reading is in record.cpp.
template <> struct JsonCodec<bool> {
    static void write(JsonWriter &w, bool v, Hint = {}) { w.boolean(v); }
    static Result<void> from_value(const JsonValue &v, bool &out, Hint = {});
    static Result<void> from_text(TextReader &r, bool &out, Hint = {});
};

template <class T>
requires(std::integral<T> && !std::same_as<T, bool> &&
         !std::same_as<T, char>) struct JsonCodec<T, void> {
    static void write(JsonWriter &w, T v, Hint = {}) {
        if constexpr (std::is_signed_v<T>)
            w.i64(v);
        else
            w.u64(v);
    }
    static Result<void> from_value(const JsonValue &v, T &out, Hint h = {}) {
        if constexpr (std::is_signed_v<T>) {
            auto r = value_to_signed(v, std::numeric_limits<T>::min(),
                                     std::numeric_limits<T>::max(), detail::int_name<T>(h));
            if (!r)
                return std::unexpected(r.error());
            out = static_cast<T>(*r);
        } else {
            auto r = value_to_unsigned(v, std::numeric_limits<T>::max(), detail::int_name<T>(h));
            if (!r)
                return std::unexpected(r.error());
            out = static_cast<T>(*r);
        }
        return {};
    }
    static Result<void> from_text(TextReader &r, T &out, Hint h = {}) {
        if constexpr (std::is_signed_v<T>) {
            auto n =
                detail::signed_from_text(r, std::numeric_limits<T>::min(),
                                         std::numeric_limits<T>::max(), detail::int_name<T>(h));
            if (!n)
                return std::unexpected(n.error());
            out = static_cast<T>(*n);
        } else {
            auto n = detail::unsigned_from_text(r, std::numeric_limits<T>::max(),
                                                detail::int_name<T>(h));
            if (!n)
                return std::unexpected(n.error());
            out = static_cast<T>(*n);
        }
        return {};
    }
};

template <> struct JsonCodec<float> {
    static void write(JsonWriter &w, float v, Hint = {}) { w.f32(v); }
    static Result<void> from_value(const JsonValue &v, float &out, Hint h = {});
    static Result<void> from_text(TextReader &r, float &out, Hint h = {});
};

template <> struct JsonCodec<double> {
    static void write(JsonWriter &w, double v, Hint = {}) { w.f64(v); }
    static Result<void> from_value(const JsonValue &v, double &out, Hint h = {});
    static Result<void> from_text(TextReader &r, double &out, Hint h = {});
};

template <> struct JsonCodec<std::string> {
    static void write(JsonWriter &w, const std::string &v, Hint h = {}) {
        if (h.path)
            w.path(v);
        else
            w.string(v);
    }
    static Result<void> from_value(const JsonValue &v, std::string &out, Hint = {});
    static Result<void> from_text(TextReader &r, std::string &out, Hint = {});
};

template <> struct JsonCodec<JsonValue> {
    static void write(JsonWriter &w, const JsonValue &v, Hint = {}) { json_write_value(w, v); }
    static Result<void> from_value(const JsonValue &v, JsonValue &out, Hint = {});
    static Result<void> from_text(TextReader &r, JsonValue &out, Hint = {});
};

// File-system paths (any type with native() that is built from a string).
template <class P>
requires requires(const P &p) {
    { p.native() } -> std::convertible_to<std::string_view>;
    P(std::string());
}
struct JsonCodec<P, void> {
    static void write(JsonWriter &w, const P &v, Hint = {}) { w.path(v.native()); }
    static Result<void> from_value(const JsonValue &v, P &out, Hint = {}) {
        if (!v.is_string())
            return fail(invalid_type_text(describe_value(v), "path string"));
        out = P(v.as_string());
        return {};
    }
    static Result<void> from_text(TextReader &r, P &out, Hint = {}) {
        std::string s;
        auto res = JsonCodec<std::string>::from_text(r, s);
        if (!res)
            return res;
        out = P(std::move(s));
        return {};
    }
};

template <class U> struct JsonCodec<std::optional<U>, void> {
    static void write(JsonWriter &w, const std::optional<U> &v, Hint h = {}) {
        if (v)
            JsonCodec<U>::write(w, *v, h);
        else
            w.null();
    }
    static Result<void> from_value(const JsonValue &v, std::optional<U> &out, Hint h = {}) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        U tmp{};
        auto res = JsonCodec<U>::from_value(v, tmp, h);
        if (!res)
            return res;
        out = std::move(tmp);
        return {};
    }
    static Result<void> from_text(TextReader &r, std::optional<U> &out, Hint h = {}) {
        auto null = json_read_null_if_present(r);
        if (!null)
            return std::unexpected(null.error());
        if (*null) {
            out.reset();
            return {};
        }
        U tmp{};
        auto res = JsonCodec<U>::from_text(r, tmp, h);
        if (!res)
            return res;
        out = std::move(tmp);
        return {};
    }
};

template <class U, class A> struct JsonCodec<std::vector<U, A>, void> {
    static void write(JsonWriter &w, const std::vector<U, A> &v, Hint h = {}) {
        w.raw('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i)
                w.raw(',');
            if constexpr (std::same_as<U, bool>)
                JsonCodec<bool>::write(w, static_cast<bool>(v[i]), h);
            else
                JsonCodec<U>::write(w, v[i], h);
        }
        w.raw(']');
    }
    static Result<void> from_value(const JsonValue &v, std::vector<U, A> &out, Hint h = {}) {
        if (!v.is_array())
            return fail(invalid_type_text(describe_value(v), "a sequence"));
        std::vector<U, A> tmp;
        tmp.reserve(v.as_array().size());
        for (const auto &e : v.as_array()) {
            U item{};
            auto res = JsonCodec<U>::from_value(e, item, h);
            if (!res)
                return res;
            tmp.push_back(std::move(item));
        }
        out = std::move(tmp);
        return {};
    }
    static Result<void> from_text(TextReader &r, std::vector<U, A> &out, Hint h = {}) {
        auto open = detail::begin_list(r, "a sequence");
        if (!open)
            return open;
        std::vector<U, A> tmp;
        bool first = true;
        for (;;) {
            auto more = json_seq_has_next_element(r, first);
            if (!more)
                return std::unexpected(more.error());
            if (!*more)
                break;
            U item{};
            auto res = JsonCodec<U>::from_text(r, item, h);
            if (!res)
                return res;
            tmp.push_back(std::move(item));
        }
        out = std::move(tmp);
        return {};
    }
};

template <WireEnum E> struct JsonCodec<E, void> {
    static void write(JsonWriter &w, E v, Hint = {}) {
        w.raw('"');
        w.raw(wire_name(v));
        w.raw('"');
    }
    static Result<void> from_value(const JsonValue &v, E &out, Hint = {}) {
        auto i = detail::enum_from_value(v, json_wire_names(E{}).span());
        if (!i)
            return std::unexpected(i.error());
        out = static_cast<E>(*i);
        return {};
    }
    static Result<void> from_text(TextReader &r, E &out, Hint = {}) {
        auto i = detail::enum_from_text(r, json_wire_names(E{}).span());
        if (!i)
            return std::unexpected(i.error());
        out = static_cast<E>(*i);
        return {};
    }
};

// ---- record declarations ------------------------------------------------------------------
enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class T, class M> struct Field {
    using record_type = T;
    using member_type = M;
    std::string_view key;
    M T::*member;
    std::string_view alt_key{};
    Presence presence = Presence::Required;
    bool runs_out = false; // array form: may end before this field (optional fields)
    Hint hint{};

    // A second accepted spelling of the key (reading only).
    constexpr Field alt(std::string_view k) const {
        Field f = *this;
        f.alt_key = k;
        return f;
    }
    // Takes the record default's value when the key is absent or the array ends before it.
    constexpr Field defaulted() const {
        Field f = *this;
        f.presence = Presence::Defaulted;
        return f;
    }
    constexpr Field may_run_out() const {
        Field f = *this;
        f.runs_out = true;
        return f;
    }
    constexpr Field usize() const {
        Field f = *this;
        f.hint.usize = true;
        return f;
    }
    constexpr Field finite() const {
        Field f = *this;
        f.hint.finite = true;
        return f;
    }
    constexpr Field path() const {
        Field f = *this;
        f.hint.path = true;
        return f;
    }
};

template <class T, class M> constexpr Field<T, M> field(std::string_view key, M T::*member) {
    return Field<T, M>{
        key, member, {}, detail::is_optional<M>::value ? Presence::Optional : Presence::Required};
}

template <class T, class... Fs> struct Record {
    std::string_view name; // expected-name, e.g. "struct PlaylistEntry"
    std::tuple<Fs...> fields;
    bool all_defaulted = false;
    std::size_t added_from = 0; // 0: none; else the first field added after the array form

    constexpr Record whole_default() const {
        Record r = *this;
        r.all_defaulted = true;
        return r;
    }
    // Fields from `first` on came later: the array form may end before any of them, and its
    // length errors name the `first` fields the form had before.
    constexpr Record added_after(std::size_t first) const {
        Record r = *this;
        r.added_from = first;
        return r;
    }
};

template <class T, class... Fs>
constexpr Record<T, Fs...> record(std::string_view expected_name, Fs... fields) {
    return Record<T, Fs...>{expected_name, std::tuple<Fs...>(fields...)};
}

template <class T>
concept DeclaredRecord = requires {
    T::json_record();
};

template <class T> T json_default_of() {
    if constexpr (requires { T::json_default(); })
        return T::json_default();
    else
        return T{};
}

template <DeclaredRecord T> struct JsonCodec<T, void> {
    using Def = decltype(T::json_record());
    using Fields = std::remove_cvref_t<decltype(std::declval<Def &>().fields)>;
    static constexpr Def def = T::json_record();
    static constexpr std::size_t N = std::tuple_size_v<Fields>;
    using Seq = std::make_index_sequence<N>;

    template <std::size_t I> static constexpr const auto &f() { return std::get<I>(def.fields); }
    template <std::size_t I> using M = typename std::tuple_element_t<I, Fields>::member_type;

    template <std::size_t I> static constexpr bool can_run_out() {
        return def.all_defaulted || f<I>().presence == Presence::Defaulted || f<I>().runs_out ||
               (def.added_from != 0 && I >= def.added_from);
    }
    static constexpr std::size_t kArrayLength = def.added_from != 0 ? def.added_from : N;
    // A field that was not given takes none or keeps the default's value.
    template <std::size_t I> static void settle_absent(T &out) {
        if (f<I>().presence == Presence::Optional && !def.all_defaulted) {
            if constexpr (detail::is_optional<M<I>>::value)
                (out.*(f<I>().member)).reset();
        }
    }

    static void write(JsonWriter &w, const T &v, Hint = {}) {
        w.raw('{');
        bool first = true;
        write_fields(w, first, v, Seq{});
        w.raw('}');
    }
    template <std::size_t... I>
    static void write_fields(JsonWriter &w, bool &first, const T &v, std::index_sequence<I...>) {
        ((detail::write_key(w, first, f<I>().key),
          JsonCodec<M<I>>::write(w, v.*(f<I>().member), f<I>().hint)),
         ...);
    }

    static int match(std::string_view key) { return match_impl(key, Seq{}); }
    template <std::size_t... I>
    static int match_impl(std::string_view key, std::index_sequence<I...>) {
        int found = -1;
        ((found < 0 && (key == f<I>().key || (!f<I>().alt_key.empty() && key == f<I>().alt_key))
              ? (void)(found = static_cast<int>(I))
              : (void)0),
         ...);
        return found;
    }

    // Missing fields after all members: the first required one in declaration order.
    template <std::size_t... I>
    static std::optional<std::string_view> settle_missing(const std::array<bool, N> &given, T &out,
                                                          std::index_sequence<I...>) {
        std::optional<std::string_view> missing;
        auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
            if (given[J])
                return;
            if (!def.all_defaulted && f<J>().presence == Presence::Required) {
                if (!missing)
                    missing = f<J>().key;
                return;
            }
            settle_absent<J>(out);
        };
        (one(std::integral_constant<std::size_t, I>{}), ...);
        return missing;
    }

    // ---- parsed value ----
    template <std::size_t... I>
    static Result<void> value_field(std::size_t idx, const JsonValue &v, T &out,
                                    std::index_sequence<I...>) {
        Result<void> res;
        ((I == idx ? (void)(res = JsonCodec<M<I>>::from_value(v, out.*(f<I>().member), f<I>().hint))
                   : (void)0),
         ...);
        return res;
    }
    // Array form: fields that run out take their default or none; the first that may not
    // names its own position in the length error.
    template <std::size_t... I>
    static Result<void> value_array(const JsonValue::Array &a, T &out, std::index_sequence<I...>) {
        Result<void> res;
        bool done = false;
        auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
            if (done)
                return;
            if (J < a.size()) {
                res = JsonCodec<M<J>>::from_value(a[J], out.*(f<J>().member), f<J>().hint);
                if (!res)
                    done = true;
                return;
            }
            if (!can_run_out<J>()) {
                res = fail(invalid_length_text(J, record_length_text(def.name, kArrayLength)));
                done = true;
                return;
            }
            settle_absent<J>(out);
        };
        (one(std::integral_constant<std::size_t, I>{}), ...);
        return res;
    }
    static Result<void> from_value(const JsonValue &v, T &result, Hint = {}) {
        T out = json_default_of<T>();
        if (v.is_object()) {
            std::array<bool, N> given{};
            for (const auto &m : v.members()) {
                int idx = match(m.key);
                if (idx < 0)
                    continue;
                if (given[idx])
                    return fail(duplicate_field_text(key_of(idx)));
                given[idx] = true;
                auto res = value_field(static_cast<std::size_t>(idx), m.value, out, Seq{});
                if (!res)
                    return res;
            }
            if (auto missing = settle_missing(given, out, Seq{}))
                return fail(missing_field_text(*missing));
        } else if (v.is_array()) {
            const auto &a = v.as_array();
            auto res = value_array(a, out, Seq{});
            if (!res)
                return res;
            if (a.size() > N)
                return fail(invalid_length_text(a.size(), "fewer elements in array"));
        } else {
            return fail(invalid_type_text(describe_value(v), def.name));
        }
        result = std::move(out);
        return {};
    }
    static std::string_view key_of(int idx) { return key_of_impl(idx, Seq{}); }
    template <std::size_t... I>
    static std::string_view key_of_impl(int idx, std::index_sequence<I...>) {
        std::string_view k;
        ((static_cast<int>(I) == idx ? (void)(k = f<I>().key) : (void)0), ...);
        return k;
    }

    // ---- text ----
    template <std::size_t... I>
    static Result<void> text_field(std::size_t idx, TextReader &r, T &out,
                                   std::index_sequence<I...>) {
        Result<void> res;
        ((I == idx ? (void)(res = JsonCodec<M<I>>::from_text(r, out.*(f<I>().member), f<I>().hint))
                   : (void)0),
         ...);
        return res;
    }
    template <std::size_t... I>
    static Result<void> text_array(TextReader &r, T &out, std::index_sequence<I...>) {
        Result<void> res;
        bool done = false, ended = false;
        bool first = true;
        auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
            if (done)
                return;
            if (!ended) {
                auto more = json_seq_has_next_element(r, first);
                if (!more) {
                    res = std::unexpected(more.error());
                    done = true;
                    return;
                }
                if (*more) {
                    res = JsonCodec<M<J>>::from_text(r, out.*(f<J>().member), f<J>().hint);
                    if (!res)
                        done = true;
                    return;
                }
                ended = true;
            }
            if (!can_run_out<J>()) {
                res = std::unexpected(
                    r.error(invalid_length_text(J, record_length_text(def.name, kArrayLength))));
                done = true;
                return;
            }
            settle_absent<J>(out);
        };
        (one(std::integral_constant<std::size_t, I>{}), ...);
        if (!done && !ended)
            res = detail::end_record_array(r);
        return res;
    }
    static Result<void> from_text(TextReader &r, T &result, Hint = {}) {
        T out = json_default_of<T>();
        int c = r.peek_ws();
        if (c == '{') {
            auto open = r.enter();
            if (!open)
                return open;
            std::array<bool, N> given{};
            bool first = true;
            for (;;) {
                auto more = json_map_has_next_key(r, first);
                if (!more)
                    return std::unexpected(more.error());
                if (!*more)
                    break;
                auto key = json_read_object_key(r);
                if (!key)
                    return std::unexpected(key.error());
                int idx = match(*key);
                if (idx < 0) {
                    auto skip = json_expect_member_colon(r);
                    if (!skip)
                        return skip;
                    continue;
                }
                if (given[idx])
                    return std::unexpected(r.error(duplicate_field_text(key_of(idx))));
                given[idx] = true;
                auto colon = json_expect_colon(r);
                if (!colon)
                    return colon;
                auto res = text_field(static_cast<std::size_t>(idx), r, out, Seq{});
                if (!res)
                    return res;
            }
            if (auto missing = settle_missing(given, out, Seq{}))
                return std::unexpected(r.error(missing_field_text(*missing)));
        } else if (c == '[') {
            auto open = r.enter();
            if (!open)
                return open;
            auto res = text_array(r, out, Seq{});
            if (!res)
                return res;
        } else {
            auto t = detail::scalar_for(r, def.name);
            if (!t)
                return std::unexpected(t.error());
            return std::unexpected(r.error(invalid_type_text(describe_value(*t), def.name)));
        }
        result = std::move(out);
        return {};
    }
};

template <class T>
concept JsonReadable = requires(const JsonValue &v, TextReader &r, T &out) {
    JsonCodec<T>::from_value(v, out);
    JsonCodec<T>::from_text(r, out);
};

// ---- entry points -------------------------------------------------------------------------
// From a parsed value (command arguments, fields of parsed values): one reason, no position.
template <JsonReadable T> Result<T> read_json_value(const JsonValue &v) {
    T out{};
    auto res = JsonCodec<T>::from_value(v, out);
    if (!res)
        return std::unexpected(res.error());
    return out;
}
// At a text's cursor (a step inside a larger reader).
template <JsonReadable T> Result<T> read_json_text(TextReader &r) {
    T out{};
    auto res = JsonCodec<T>::from_text(r, out);
    if (!res)
        return std::unexpected(res.error());
    return out;
}
// A whole stored text: the value, white space around it, nothing else.
template <JsonReadable T> Result<T> parse_json(std::string_view text) {
    TextReader r(text);
    if (r.peek_ws() < 0)
        return std::unexpected(r.error("EOF while parsing a value"));
    auto v = read_json_text<T>(r);
    if (!v)
        return v;
    auto end = json_expect_end(r);
    if (!end)
        return std::unexpected(end.error());
    return v;
}

// The next element of an array form in a text (after its "[" was consumed; first starts true):
// none when the array has ended, else the element read by its kind.
template <JsonReadable T>
Result<std::optional<T>> json_seq_next(TextReader &r, bool &first, Hint hint = {}) {
    auto more = json_seq_has_next_element(r, first);
    if (!more)
        return std::unexpected(more.error());
    if (!*more)
        return std::optional<T>{};
    T out{};
    auto res = JsonCodec<T>::from_text(r, out, hint);
    if (!res)
        return std::unexpected(res.error());
    return std::optional<T>(std::move(out));
}

inline Result<std::optional<std::string>> json_seq_next_string(TextReader &r, bool &first) {
    return json_seq_next<std::string>(r, first);
}
inline Result<std::optional<std::uint32_t>> json_seq_next_u32(TextReader &r, bool &first) {
    return json_seq_next<std::uint32_t>(r, first);
}
// Optional elements: outer none = the array ended, inner none = null.
inline Result<std::optional<std::optional<std::uint8_t>>> json_seq_next_option_u8(TextReader &r,
                                                                                  bool &first) {
    return json_seq_next<std::optional<std::uint8_t>>(r, first);
}

// Named readers at a text's cursor, and a whole text holding a list of strings.
Result<std::string> json_read_string(TextReader &r);
Result<std::optional<std::uint8_t>> json_read_option_u8(TextReader &r);
Result<std::vector<std::string>> parse_json_string_list(std::string_view text);

} // namespace zorvi::records::json
