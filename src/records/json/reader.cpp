/*
 * Reads JSON text strictly, either into JsonValue trees or step by step for codecs that fill
 * records directly. Every path shares one TextReader, which holds the cursor, the scratch buffer
 * for unescaped strings and the nesting allowance. Containers follow a fixed order: enter() takes
 * the opening bracket, then the has-next step is called before each element or key and finally
 * takes the closing bracket and gives the level back. Object keys are followed by the colon step
 * and one value. Failures carry a message with line and column, and parsing stops at the first
 * one.
 */
#include "records/json/reader.hpp"

#include "platform/text/hex.hpp"
#include "platform/text/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace zorvi::records::json {

namespace {

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// Encodes one code point in one to four bytes: U+20AC becomes E2 82 AC. Surrogate halves must be
// joined before the call, as json_read_str does.
void append_utf8(std::string &out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Underflow and overflow both come back as out of range: tell them apart by the decimal
// exponent of the first significant digit.
bool token_is_tiny(std::string_view tok) {
    // Expects a token that read_number has already matched, so it is not empty and an exponent
    // mark is followed by digits.
    std::size_t i = tok[0] == '-' ? 1 : 0;
    long lead = 0; // exponent of the first significant digit, before the e part
    bool found = false;
    long int_digits = 0;
    for (; i < tok.size() && is_digit(tok[i]); ++i) {
        if (!found && tok[i] != '0') {
            found = true;
            lead = 0;
        }
        if (found)
            ++int_digits;
    }
    if (found)
        lead = int_digits - 1;
    if (i < tok.size() && tok[i] == '.') {
        ++i;
        long pos = 0;
        for (; i < tok.size() && is_digit(tok[i]); ++i) {
            ++pos;
            if (!found && tok[i] != '0') {
                found = true;
                lead = -pos;
            }
        }
    }
    if (!found)
        return true; // all zeros
    long e = 0;
    if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
        ++i;
        bool neg = false;
        if (tok[i] == '+' || tok[i] == '-')
            neg = tok[i++] == '-';
        // The cap keeps a very long exponent from overflowing long; one more digit on top of it
        // gives at most 1000000009, which still fits in 32 bits.
        for (; i < tok.size(); ++i)
            e = std::min(e * 10 + (tok[i] - '0'), 100000000L);
        if (neg)
            e = -e;
    }
    // For 0.00012e-400 the first significant digit has exponent -4, the sum is -404 and the number
    // is tiny. For 12e400 the sum is 401, so it is too large.
    return lead + e < 0;
}

// Matches the JSON number grammar by hand first, then converts. Plain integers become uint64 when
// non-negative and int64 when negative; everything else becomes a double. The cursor moves only
// once the grammar has matched.
Result<JsonValue> read_number(TextReader &r) {
    std::string_view t = r.text();
    std::size_t start = r.pos();
    std::size_t i = start;
    auto at = [&](std::size_t k) -> int {
        return k < t.size() ? static_cast<unsigned char>(t[k]) : -1;
    };
    // Counts the offending byte into the column, or stops at the end of the text when the number
    // is cut short.
    auto bad = [&](std::size_t k) {
        return std::unexpected(r.error_at(k < t.size() ? k + 1 : t.size(), "invalid number"));
    };
    bool neg = false;
    if (at(i) == '-') {
        neg = true;
        ++i;
    }
    if (at(i) == '0') {
        ++i;
        // JSON allows no leading zeros, so 01 fails here instead of reading as 0 followed by a
        // stray 1.
        if (is_digit(at(i)))
            return bad(i);
    } else if (is_digit(at(i))) {
        while (is_digit(at(i)))
            ++i;
    } else {
        return bad(i);
    }
    std::size_t int_end = i;
    bool is_float = false;
    if (at(i) == '.') {
        is_float = true;
        ++i;
        if (!is_digit(at(i)))
            return bad(i);
        while (is_digit(at(i)))
            ++i;
    }
    if (at(i) == 'e' || at(i) == 'E') {
        is_float = true;
        ++i;
        if (at(i) == '+' || at(i) == '-')
            ++i;
        if (!is_digit(at(i)))
            return bad(i);
        while (is_digit(at(i)))
            ++i;
    }
    r.set_pos(i);
    if (!is_float) {
        std::uint64_t mag = 0;
        bool overflow = false;
        for (std::size_t k = start + (neg ? 1 : 0); k < int_end; ++k) {
            auto d = static_cast<std::uint64_t>(t[k] - '0');
            // Tests before multiplying, so mag never wraps. With mag 1844674407370955161 the digit
            // 5 still fits and gives the largest uint64, while 6 counts as overflow.
            if (mag > (UINT64_MAX - d) / 10) {
                overflow = true;
                break;
            }
            mag = mag * 10 + d;
        }
        if (!overflow) {
            if (!neg)
                return JsonValue(mag);
            // Allows down to -2^63, whose magnitude is one more than the largest int64; negating
            // in unsigned arithmetic avoids signed overflow. A zero magnitude is passed on, so
            // that -0 keeps its sign as a double.
            if (mag != 0 && mag <= (std::uint64_t{1} << 63))
                return JsonValue(static_cast<std::int64_t>(0 - mag));
        }
    }
    // Fractions, exponents, -0 and integers beyond 64 bits are floats.
    std::string_view tok = t.substr(start, i - start);
    double d = 0;
    auto res = std::from_chars(tok.data(), tok.data() + tok.size(), d);
    // Too small and too large arrive as the same error code. 1e-400 is accepted as zero with its
    // sign kept, while 1e400 is an error.
    if (res.ec == std::errc::result_out_of_range) {
        if (!token_is_tiny(tok))
            return std::unexpected(r.error("number out of range"));
        d = neg ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != tok.data() + tok.size()) {
        return bad(start);
    }
    if (!std::isfinite(d))
        return std::unexpected(r.error("number out of range"));
    return JsonValue(d);
}

// Matches the word byte by byte and moves the cursor past it only on a full match. What follows
// the word is left to the caller's next step.
Result<void> read_ident(TextReader &r, std::string_view word) {
    std::string_view t = r.text();
    std::size_t p = r.pos();
    for (char c : word) {
        if (p >= t.size())
            return std::unexpected(r.error_at(t.size(), "EOF while parsing a value"));
        if (t[p] != c)
            return std::unexpected(r.error_at(p + 1, "expected ident"));
        ++p;
    }
    r.set_pos(p);
    return {};
}

// Value builds a normal tree, Buffered passes object members on in text order, and Skip checks the
// syntax but keeps no strings, elements or members.
enum class Build { Value, Buffered, Skip };

Result<JsonValue> read_any(TextReader &r, Build mode);

Result<JsonValue> read_array(TextReader &r, Build mode) {
    auto open = r.enter();
    if (!open)
        return std::unexpected(open.error());
    JsonValue::Array items;
    bool first = true;
    for (;;) {
        auto more = json_seq_has_next_element(r, first);
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            break;
        auto v = read_any(r, mode);
        if (!v)
            return v;
        // In Skip mode the array comes back empty, however many elements were checked.
        if (mode != Build::Skip)
            items.push_back(std::move(*v));
    }
    return JsonValue(std::move(items));
}

Result<JsonValue> read_object(TextReader &r, Build mode) {
    auto open = r.enter();
    if (!open)
        return std::unexpected(open.error());
    JsonValue::Object members;
    bool first = true;
    bool sorted = true;
    for (;;) {
        auto more = json_map_has_next_key(r, first);
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            break;
        auto key = json_read_str(r);
        if (!key)
            return std::unexpected(key.error());
        // The key must be copied before the value is read: its view may point into the reader's
        // scratch buffer, which the next escaped string overwrites.
        std::string k(mode == Build::Skip ? std::string_view{} : *key);
        auto colon = json_expect_colon(r);
        if (!colon)
            return std::unexpected(colon.error());
        auto v = read_any(r, mode);
        if (!v)
            return v;
        if (mode == Build::Skip)
            continue;
        // Tracks whether keys rise strictly, so an equal neighbour also counts as unsorted. The
        // keys a, b, c keep the flag; a, a or b, a clear it.
        if (!members.empty() && !(members.back().key < k))
            sorted = false;
        members.push_back(JsonMember{std::move(k), std::move(*v)});
    }
    // Strictly rising keys need no further ordering and take the direct route. Buffered takes it
    // too, whatever the order, so its members are handed over as read, repeats included.
    if (mode == Build::Buffered || sorted)
        return JsonValue::from_sorted_members(std::move(members));
    return JsonValue::from_members(std::move(members));
}

// Chooses by the first byte after white space and recurses through read_array and read_object. The
// depth is bounded by the allowance that enter() counts down.
Result<JsonValue> read_any(TextReader &r, Build mode) {
    int c = r.peek_ws();
    switch (c) {
    case -1:
        return std::unexpected(r.error("EOF while parsing a value"));
    case '[':
        return read_array(r, mode);
    case '{':
        return read_object(r, mode);
    case '"': {
        auto s = json_read_str(r);
        if (!s)
            return std::unexpected(s.error());
        // The string has been checked by now, so a null stands in for it and no copy is made.
        if (mode == Build::Skip)
            return JsonValue();
        return JsonValue(std::string(*s));
    }
    default:
        return json_read_scalar(r);
    }
}

// Reads exactly one value. Anything but white space after it is an error, so "1 2" fails although
// 1 was read.
Result<JsonValue> whole(std::string_view text, Build mode) {
    TextReader r(text);
    auto v = read_any(r, mode);
    if (!v)
        return v;
    auto end = json_expect_end(r);
    if (!end)
        return std::unexpected(end.error());
    return v;
}

} // namespace

Error TextReader::error_at(std::size_t end, std::string_view message) const {
    std::size_t line = 1, column = 0;
    end = std::min(end, text_.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return Error(fmt::format("{} at line {} column {}", message, line, column));
}

// The cursor must be on the opening bracket, which is stepped over unchecked. The level that
// brings the allowance to 0 is refused, which keeps deeply nested text from exhausting the stack.
Result<void> TextReader::enter() {
    ++pos_;
    if (--allowance_ == 0)
        return std::unexpected(error("recursion limit exceeded"));
    return {};
}

// ---- whole texts ----
Result<JsonValue> parse_json_value(std::string_view text) {
    return whole(text, Build::Value);
}
Result<JsonValue> json_read_value_bytes(std::string_view bytes) {
    return whole(bytes, Build::Value);
}
// Used where members are wanted as they stood in the text, before any sorting or merging of keys.
Result<BufferedValue> parse_json_buffered(std::string_view text) {
    auto v = whole(text, Build::Buffered);
    if (!v)
        return std::unexpected(v.error());
    return BufferedValue(std::move(*v));
}
Result<void> json_expect_end(TextReader &r) {
    if (r.peek_ws() >= 0)
        return std::unexpected(r.error_next("trailing characters"));
    return {};
}

// ---- steps ----
Result<JsonValue> json_read_value(TextReader &r) {
    return read_any(r, Build::Value);
}
// The skipped value is still fully checked, so a bad escape or an out-of-range number inside it
// fails the whole read.
Result<void> json_skip_value(TextReader &r) {
    auto v = read_any(r, Build::Skip);
    if (!v)
        return std::unexpected(v.error());
    return {};
}
// Reads one value that is not a container; an opening bracket or brace ends in "expected value".
Result<JsonValue> json_read_scalar(TextReader &r) {
    int c = r.peek_ws();
    switch (c) {
    case -1:
        return std::unexpected(r.error("EOF while parsing a value"));
    case '"': {
        auto s = json_read_str(r);
        if (!s)
            return std::unexpected(s.error());
        return JsonValue(std::string(*s));
    }
    case 't': {
        auto i = read_ident(r, "true");
        if (!i)
            return std::unexpected(i.error());
        return JsonValue(true);
    }
    case 'f': {
        auto i = read_ident(r, "false");
        if (!i)
            return std::unexpected(i.error());
        return JsonValue(false);
    }
    case 'n': {
        auto i = read_ident(r, "null");
        if (!i)
            return std::unexpected(i.error());
        return JsonValue();
    }
    default:
        if (c == '-' || is_digit(c))
            return read_number(r);
        return std::unexpected(r.error_next("expected value"));
    }
}

// Returns a view, not a copy. Without escapes it points into the source text; with escapes it
// points into the scratch buffer and holds only until the next escaped string is read. Callers
// that keep the string must copy it.
Result<std::string_view> json_read_str(TextReader &r) {
    if (r.peek_ws() != '"')
        return std::unexpected(r.error_next("expected value"));
    std::string_view t = r.text();
    std::size_t start = r.pos() + 1;
    std::size_t i = start;
    std::string *out = nullptr;
    // Start of the plain bytes not yet copied to scratch. They are appended in one piece when an
    // escape or the closing quote is met.
    std::size_t run = start;
    for (;;) {
        if (i >= t.size())
            return std::unexpected(r.error_at(t.size(), "EOF while parsing a string"));
        auto c = static_cast<unsigned char>(t[i]);
        if (c == '"') {
            r.set_pos(i + 1);
            if (!out)
                return t.substr(start, i - start);
            out->append(t.substr(run, i - run));
            return std::string_view(*out);
        }
        if (c < 0x20)
            return std::unexpected(r.error_at(
                i + 1, "control character (\\u0000-\\u001F) found while parsing a string"));
        if (c >= 0x80) {
            // Steps over a whole multi-byte sequence; a length of 0 marks bytes that are not valid
            // UTF-8.
            std::size_t n = platform::text::utf8_sequence_length(t, i);
            if (n == 0)
                return std::unexpected(r.error_at(i + 1, "invalid unicode code point"));
            i += n;
            continue;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        // The first escape switches the string to the scratch buffer, which still holds the
        // previous escaped string and must be cleared.
        if (!out) {
            out = &r.scratch();
            out->clear();
        }
        out->append(t.substr(run, i - run));
        ++i;
        if (i >= t.size())
            return std::unexpected(r.error_at(t.size(), "EOF while parsing a string"));
        char e = t[i];
        switch (e) {
        case '"':
            out->push_back('"');
            break;
        case '\\':
            out->push_back('\\');
            break;
        case '/':
            out->push_back('/');
            break;
        case 'b':
            out->push_back('\b');
            break;
        case 'f':
            out->push_back('\f');
            break;
        case 'n':
            out->push_back('\n');
            break;
        case 'r':
            out->push_back('\r');
            break;
        case 't':
            out->push_back('\t');
            break;
        case 'u': {
            // Reads exactly four hex digits from position at without moving i; the caller advances
            // it.
            auto hex4 = [&](std::size_t at, std::uint32_t &v) -> Result<void> {
                v = 0;
                for (std::size_t k = at; k < at + 4; ++k) {
                    if (k >= t.size())
                        return std::unexpected(r.error_at(t.size(), "EOF while parsing a string"));
                    int h = platform::text::hex_digit_value(static_cast<unsigned char>(t[k]));
                    if (h < 0)
                        return std::unexpected(r.error_at(k + 1, "invalid escape"));
                    v = v * 16 + static_cast<std::uint32_t>(h);
                }
                return {};
            };
            std::uint32_t cp;
            if (auto h = hex4(i + 1, cp); !h)
                return std::unexpected(h.error());
            i += 4;
            // A low half may only follow a high half, so one standing first is refused.
            if (cp >= 0xDC00 && cp <= 0xDFFF)
                return std::unexpected(r.error_at(i + 1, "lone leading surrogate in hex escape"));
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (i + 2 >= t.size() + 0 || t[i + 1] != '\\' || t[i + 2] != 'u') {
                    if (i + 1 >= t.size())
                        return std::unexpected(r.error_at(t.size(), "EOF while parsing a string"));
                    return std::unexpected(
                        r.error_at(i + 2, "lone leading surrogate in hex escape"));
                }
                std::uint32_t lo;
                if (auto h = hex4(i + 3, lo); !h)
                    return std::unexpected(h.error());
                // Moves i from the last digit of the first escape to the last digit of the second:
                // a backslash, the u and four digits.
                i += 6;
                if (lo < 0xDC00 || lo > 0xDFFF)
                    return std::unexpected(r.error_at(i + 1, "invalid unicode code point"));
                // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            append_utf8(*out, cp);
            break;
        }
        default:
            return std::unexpected(r.error_at(i + 1, "invalid escape"));
        }
        // On every path i stands on the last byte of the escape here, so one step reaches the next
        // plain byte, where a new run begins.
        ++i;
        run = i;
    }
}

// Call after enter() and before each element, with first set to true at the start. True leaves the
// cursor at the element; false means the closing bracket was consumed and its level given back, so
// the caller must not call leave() again.
Result<bool> json_seq_has_next_element(TextReader &r, bool &first) {
    int c = r.peek_ws();
    if (c == ']') {
        r.bump();
        r.leave();
        return false;
    }
    if (c == -1)
        return std::unexpected(r.error("EOF while parsing a list"));
    if (first) {
        first = false;
        return true;
    }
    if (c != ',')
        return std::unexpected(r.error_next("expected `,` or `]`"));
    r.bump();
    c = r.peek_ws();
    if (c == ']')
        return std::unexpected(r.error_next("trailing comma"));
    if (c == -1)
        return std::unexpected(r.error("EOF while parsing a value"));
    return true;
}

// The object counterpart of json_seq_has_next_element, with the same contract. True also promises
// that the cursor is on a quote, so json_read_object_key can follow at once.
Result<bool> json_map_has_next_key(TextReader &r, bool &first) {
    int c = r.peek_ws();
    if (c == '}') {
        r.bump();
        r.leave();
        return false;
    }
    if (c == -1)
        return std::unexpected(r.error("EOF while parsing an object"));
    if (first) {
        first = false;
    } else {
        if (c != ',')
            return std::unexpected(r.error_next("expected `,` or `}`"));
        r.bump();
        c = r.peek_ws();
    }
    if (c == '"')
        return true;
    if (c == '}')
        return std::unexpected(r.error_next("trailing comma"));
    if (c == -1)
        return std::unexpected(r.error("EOF while parsing a value"));
    return std::unexpected(r.error_next("key must be a string"));
}

Result<std::string_view> json_read_object_key(TextReader &r) {
    return json_read_str(r);
}

Result<void> json_expect_colon(TextReader &r) {
    int c = r.peek_ws();
    if (c == ':') {
        r.bump();
        return {};
    }
    if (c == -1)
        return std::unexpected(r.error("EOF while parsing an object"));
    return std::unexpected(r.error_next("expected `:`"));
}

// Passes over the rest of a member whose key has been read but whose value is not wanted.
Result<void> json_expect_member_colon(TextReader &r) {
    auto c = json_expect_colon(r);
    if (!c)
        return c;
    return json_skip_value(r);
}

// Returns false without consuming a value when the next byte is not n. After an n the full word is
// required, so "nul" is an error and not a false.
Result<bool> json_read_null_if_present(TextReader &r) {
    if (r.peek_ws() != 'n')
        return false;
    auto i = read_ident(r, "null");
    if (!i)
        return std::unexpected(i.error());
    return true;
}

} // namespace zorvi::records::json
