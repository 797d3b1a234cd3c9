#pragma once
// The JSON text reader (one cursor, one scratch buffer, a nesting allowance of 128 per text)
// and the reader messages shared by the text and the parsed-value paths. Errors read from a
// text end in " at line {} column {}"; reasons found in a parsed value carry no position.
#include "platform/error.hpp"
#include "records/json/value.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::records::json {

// 127 arrays or objects may lie inside one another; the 128th opening fails.
inline constexpr int k_nesting_allowance = 128;

class TextReader {
public:
    explicit TextReader(std::string_view text) noexcept : text_(text) {}

    std::string_view text() const noexcept { return text_; }
    std::size_t pos() const noexcept { return pos_; }
    void set_pos(std::size_t p) noexcept { pos_ = p; }
    bool at_end() const noexcept { return pos_ >= text_.size(); }
    // The byte at the cursor, or -1 at the end.
    int peek() const noexcept {
        return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
    }
    // Skips space, tab, line feed and carriage return, then peeks.
    int peek_ws() noexcept {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++pos_;
        }
        return peek();
    }
    void bump() noexcept { ++pos_; }

    // The message with the position of the text's first `end` bytes.
    Error error_at(std::size_t end, std::string_view message) const;
    // Stopped after the bytes read so far.
    Error error(std::string_view message) const { return error_at(pos_, message); }
    // The byte at the cursor is at fault.
    Error error_next(std::string_view message) const {
        return error_at(pos_ < text_.size() ? pos_ + 1 : pos_, message);
    }

    // Called with the cursor on "[" or "{": consumes it and takes one from the allowance.
    Result<void> enter();
    void leave() noexcept { ++allowance_; }

    std::string &scratch() noexcept { return scratch_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    int allowance_ = k_nesting_allowance;
    std::string scratch_;
};

// A value whose shape is chosen later: objects keep their members in input order, a repeated
// key stays as a second member (so root().find() must not be used on its objects).
class BufferedValue {
public:
    BufferedValue() = default;
    explicit BufferedValue(JsonValue root) : root_(std::move(root)) {}
    const JsonValue &root() const noexcept { return root_; }

private:
    JsonValue root_;
};

// ---- whole texts -------------------------------------------------------------------------
// One value, white space around it, nothing else.
Result<JsonValue> parse_json_value(std::string_view text);
Result<JsonValue> json_read_value_entry(std::string_view text);
// Request bodies: the same rules on a byte text (strings must decode to UTF-8).
Result<JsonValue> json_read_value_bytes(std::string_view bytes);
Result<std::vector<std::string>> parse_json_string_list(std::string_view text);
Result<BufferedValue> parse_json_buffered(std::string_view text);
// After a whole text's value: only white space may follow ("trailing characters").
Result<void> json_expect_end(TextReader &r);

// ---- steps of a text -----------------------------------------------------------------------
Result<JsonValue> json_read_value(TextReader &r);
Result<void> json_skip_value(TextReader &r);
Result<BufferedValue> json_read_buffered_content(TextReader &r);
// A number, string, true, false or null token (white space skipped first); "[" or "{" is
// "expected value" here, so callers peek first when a container is possible.
Result<JsonValue> json_read_scalar(TextReader &r);
// A string at the cursor (after white space); the view lives until the next string is read.
Result<std::string_view> json_read_str(TextReader &r);

// Before each element of an array whose "[" was consumed (first starts true): true when an
// element follows, false when "]" was consumed (the allowance is given back).
Result<bool> json_seq_has_next_element(TextReader &r, bool &first);
// Before each member of an object whose "{" was consumed: true when a key follows (the cursor
// is on its quote), false when "}" was consumed (the allowance is given back).
Result<bool> json_map_has_next_key(TextReader &r, bool &first);
// The key after json_map_has_next_key, escapes resolved; lives until the next string is read.
Result<std::string_view> json_read_object_key(TextReader &r);
// The same, owned; another JSON type is the invalid-type error.
Result<std::string> json_read_first_object_key(TextReader &r);
Result<void> json_expect_colon(TextReader &r);
// A key no field declares: ":" then the member's value, checked and dropped.
Result<void> json_expect_member_colon(TextReader &r);

Result<bool> json_read_bool(TextReader &r);
Result<std::string> json_read_string(TextReader &r);
Result<std::uint8_t> json_read_u8(TextReader &r);
Result<std::uint16_t> json_read_u16(TextReader &r);
Result<std::uint32_t> json_read_u32(TextReader &r);
Result<std::uint64_t> json_read_u64(TextReader &r);
Result<std::uint64_t> json_read_usize(TextReader &r);
Result<std::int32_t> json_read_i32(TextReader &r);
Result<std::int64_t> json_read_i64(TextReader &r);
Result<float> json_read_f32(TextReader &r);
Result<double> json_read_f64(TextReader &r);
Result<std::vector<std::string>> json_read_string_list(TextReader &r);
// True (null consumed) when the next value is null; "nul" is "expected ident".
Result<bool> json_read_null_if_present(TextReader &r);
Result<std::optional<std::string>> json_read_option_string(TextReader &r);
Result<std::optional<bool>> json_read_option_bool(TextReader &r);
Result<std::optional<std::uint8_t>> json_read_option_u8(TextReader &r);
Result<std::optional<std::uint16_t>> json_read_option_u16(TextReader &r);
Result<std::optional<std::uint32_t>> json_read_option_u32(TextReader &r);
Result<std::optional<std::uint64_t>> json_read_option_usize(TextReader &r);

// ---- messages ------------------------------------------------------------------------------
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

// ---- readers of a parsed value (reasons without position) -----------------------------------
Result<std::uint64_t> value_to_unsigned(const JsonValue &v, std::uint64_t max,
                                        std::string_view expected);
Result<std::int64_t> value_to_signed(const JsonValue &v, std::int64_t min, std::int64_t max,
                                     std::string_view expected);
Result<double> value_to_f64(const JsonValue &v);
// finite: refuse a value that is not finite as a 32-bit float ("expected a finite f32").
Result<float> value_to_f32(const JsonValue &v, bool finite = false);
Result<double> value_to_finite_f64(const JsonValue &v);
Result<bool> value_to_bool(const JsonValue &v);
Result<std::string> value_to_string(const JsonValue &v);

Result<std::uint8_t> value_map_next_u8(const JsonValue &v);
Result<std::uint16_t> value_map_next_u16(const JsonValue &v);
Result<std::uint32_t> value_map_next_u32(const JsonValue &v);
Result<std::uint64_t> value_map_next_u64(const JsonValue &v);
Result<std::uint64_t> value_map_next_usize(const JsonValue &v);
Result<std::int32_t> value_map_next_i32(const JsonValue &v);
Result<std::int64_t> value_map_next_i64(const JsonValue &v);
Result<std::optional<std::uint64_t>> value_map_next_opt_usize(const JsonValue &v);
Result<std::optional<std::int64_t>> value_map_next_opt_i64(const JsonValue &v);
Result<std::optional<std::string>> value_to_option_string(const JsonValue &v);
Result<std::optional<std::vector<std::string>>> value_to_option_string_list(const JsonValue &v);
Result<std::optional<float>> value_to_option_f32(const JsonValue &v);
Result<std::optional<double>> value_to_option_f64(const JsonValue &v);
Result<std::optional<std::int64_t>> value_to_option_i64(const JsonValue &v);
Result<std::optional<std::uint64_t>> value_to_option_usize(const JsonValue &v);
Result<std::uint16_t> number_to_u16(const JsonValue &v);
Result<std::uint32_t> number_to_u32(const JsonValue &v);
// Text from a buffered value: a string, anything else the invalid-type error.
Result<std::string> content_deserialize_string(const JsonValue &v);
// The bytes as text when they are UTF-8.
std::optional<std::string> copy_to_string(std::string_view bytes);

} // namespace zorvi::records::json
