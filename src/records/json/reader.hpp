#pragma once
// The JSON text reader: one cursor, one scratch buffer, a nesting allowance of 128 per text.
// It knows tokens and values only; reading records from it is records/json/record.hpp. Errors
// read from a text end in " at line {} column {}".
#include "platform/error.hpp"
#include "records/json/value.hpp"

#include <cstddef>
#include <cstdint>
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
// Request bodies: the same rules on a byte text (strings must decode to UTF-8).
Result<JsonValue> json_read_value_bytes(std::string_view bytes);
Result<BufferedValue> parse_json_buffered(std::string_view text);
// After a whole text's value: only white space may follow ("trailing characters").
Result<void> json_expect_end(TextReader &r);

// ---- steps of a text -----------------------------------------------------------------------
Result<JsonValue> json_read_value(TextReader &r);
Result<void> json_skip_value(TextReader &r);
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
Result<void> json_expect_colon(TextReader &r);
// A key no field declares: ":" then the member's value, checked and dropped.
Result<void> json_expect_member_colon(TextReader &r);
// True (null consumed) when the next value is null; "nul" is "expected ident".
Result<bool> json_read_null_if_present(TextReader &r);

} // namespace zorvi::records::json
