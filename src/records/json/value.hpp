#pragma once
// The generic JSON value: results and payloads built ad hoc, parsed request bodies.
// Objects keep their keys in ascending byte order; inserting a present key replaces its value.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvi::records::json {

struct JsonMember;

class JsonValue {
public:
    enum class Kind : std::uint8_t { Null, Bool, UInt, NegInt, Float, String, Array, Object };
    using Array = std::vector<JsonValue>;
    using Object = std::vector<JsonMember>;

    JsonValue() noexcept : kind_(Kind::Null), u_(0) {}
    JsonValue(std::nullptr_t) noexcept : JsonValue() {}
    JsonValue(bool b) noexcept : kind_(Kind::Bool), b_(b) {}
    template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>) JsonValue(I n)
    noexcept {
        if constexpr (std::is_signed_v<I>) {
            if (n < 0) {
                kind_ = Kind::NegInt;
                i_ = static_cast<std::int64_t>(n);
                return;
            }
        }
        kind_ = Kind::UInt;
        u_ = static_cast<std::uint64_t>(n);
    }
    JsonValue(double d) noexcept : kind_(Kind::Float), d_(d) {}
    // A float would be widened (0.8f becomes 0.800000011920929): use from_f32.
    JsonValue(float) = delete;
    JsonValue(std::string s) : kind_(Kind::String) { new (&s_) std::string(std::move(s)); }
    JsonValue(std::string_view s) : JsonValue(std::string(s)) {}
    JsonValue(const char *s) : JsonValue(std::string(s)) {}
    JsonValue(Array a) : kind_(Kind::Array) { new (&a_) Array(std::move(a)); }

    static JsonValue array() { return JsonValue(Array{}); }
    static JsonValue object();
    // The nearest double to the f32's shortest decimal text, so 0.8f is written 0.8.
    static JsonValue from_f32(float f);
    // Members must be sorted by key with no repeats (the parser's path).
    static JsonValue from_sorted_members(Object members);
    // Members in any order; a later repeat of a key replaces the earlier one.
    static JsonValue from_members(Object members);

    JsonValue(const JsonValue &o);
    JsonValue(JsonValue &&o) noexcept;
    JsonValue &operator=(const JsonValue &o);
    JsonValue &operator=(JsonValue &&o) noexcept;
    ~JsonValue() { destroy(); }

    Kind kind() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == Kind::Null; }
    bool is_bool() const noexcept { return kind_ == Kind::Bool; }
    bool is_number() const noexcept {
        return kind_ == Kind::UInt || kind_ == Kind::NegInt || kind_ == Kind::Float;
    }
    bool is_string() const noexcept { return kind_ == Kind::String; }
    bool is_array() const noexcept { return kind_ == Kind::Array; }
    bool is_object() const noexcept { return kind_ == Kind::Object; }

    // Accessors expect the matching kind (checked only by assertions in debug builds).
    bool as_bool() const noexcept { return b_; }
    std::uint64_t as_u64() const noexcept { return u_; } // Kind::UInt
    std::int64_t as_i64() const noexcept { return i_; }  // Kind::NegInt
    double as_f64() const noexcept;                      // any number kind, as a double
    const std::string &as_string() const noexcept { return s_; }
    std::string &as_string() noexcept { return s_; }
    const Array &as_array() const noexcept { return a_; }
    Array &as_array() noexcept { return a_; }
    const Object &members() const noexcept { return o_; }

    // Object lookup (nullptr when absent or not an object).
    const JsonValue *find(std::string_view key) const noexcept;
    // Object insert (a null value becomes an empty object first); replaces a present key.
    JsonValue &insert(std::string key, JsonValue value);
    // Array append (a null value becomes an empty array first).
    JsonValue &push_back(JsonValue value);
    // Elements of an array or members of an object, else 0.
    std::size_t size() const noexcept;

    friend bool operator==(const JsonValue &a, const JsonValue &b) noexcept;

private:
    void destroy() noexcept;
    void copy_from(const JsonValue &o);
    void move_from(JsonValue &&o) noexcept;

    Kind kind_;
    union {
        bool b_;
        std::uint64_t u_;
        std::int64_t i_;
        double d_;
        std::string s_;
        Array a_;
        Object o_;
    };
};

struct JsonMember {
    std::string key;
    JsonValue value;
    friend bool operator==(const JsonMember &, const JsonMember &) = default;
};

} // namespace zorvi::records::json
