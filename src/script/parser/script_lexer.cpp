/*
 * Turns script text into tokens in one forward pass. The main loop skips blanks and comments,
 * picks a reader by the next character, and relies on that reader to leave the position just past
 * what it took. Positions are byte offsets, and UTF-8 is decoded where a whole character matters.
 * The line count is shared by the loop and the string reader, and errors carry its current value.
 * The first error ends the run and drops the tokens gathered so far.
 */
#include "platform/text/utf8.hpp"
#include "records/text/unicode_class.hpp"
#include "script/parser/script_parser.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string>
#include <system_error>

namespace zorvi::script {
namespace {

using Kind = ScriptToken::Kind;

class Lexer {
public:
    explicit Lexer(std::string_view src) : src_(src) {}

    ScriptResult<std::vector<ScriptToken>> run() {
        std::vector<ScriptToken> out;
        for (;;) {
            skip_blanks();
            if (at_end()) {
                out.push_back(ScriptToken::of(Kind::Eof, line_));
                return out;
            }
            const char32_t c = peek();
            if (c == U'\n') {
                advance();
                ++line_;
                out.push_back(ScriptToken::of(Kind::Newline, line_));
            } else if (auto k = single(c)) {
                advance();
                out.push_back(ScriptToken::of(*k, line_));
            } else if (c == U'"') {
                auto s = string_literal();
                if (!s)
                    return std::unexpected(s.error());
                // The line is read after the literal, so a string continued over a line break
                // carries the line of its closing quote.
                out.push_back(ScriptToken::str(std::move(*s), line_));
            } else if ((c >= U'0' && c <= U'9') || c == U'-') {
                // A minus sign is part of the number, not an operator: "a-1" gives the identifier
                // a and the integer -1, while "- 1" fails.
                auto n = number();
                if (!n)
                    return std::unexpected(n.error());
                out.push_back(std::move(*n));
            } else if (c == U'_' || records::text::is_alphabetic(c)) {
                out.push_back(ScriptToken::ident(identifier(), line_));
            } else {
                return error(
                    fmt::format("Unexpected character: {}", records::quote_script_char(c)));
            }
        }
    }

private:
    bool at_end() const { return pos_ >= src_.size(); }
    // The character at `at` and its byte length; a byte that starts no UTF-8 sequence reads as
    // the replacement character.
    std::pair<char32_t, std::size_t> decode(std::size_t at) const {
        // The length of 1 for a malformed byte keeps advance() moving, so the loops built on it
        // come to an end.
        auto d = platform::text::decode_utf8(src_, at);
        return d ? std::pair{d->code_point, d->length} : std::pair{U'\uFFFD', std::size_t{1}};
    }
    char32_t peek() const { return decode(pos_).first; }
    void advance() { pos_ += decode(pos_).second; }
    // Returns the source bytes themselves, so a malformed byte in a string is copied unchanged,
    // not as the replacement character.
    std::string_view take_current() {
        const auto start = pos_;
        advance();
        return src_.substr(start, pos_ - start);
    }
    std::unexpected<ScriptError> error(std::string message) const {
        return std::unexpected(ScriptError{std::move(message), line_});
    }

    void skip_blanks() {
        while (!at_end()) {
            // Bytes can be compared without decoding, since the bytes of a multi-byte UTF-8
            // character are never ASCII.
            const char c = src_[pos_];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else if (c == '#') {
                // Stops in front of the line break, so a line that ends in a comment still yields
                // its Newline token.
                while (!at_end() && src_[pos_] != '\n')
                    ++pos_;
            } else {
                return;
            }
        }
    }

    static std::optional<Kind> single(char32_t c) {
        switch (c) {
        case U'.':
            return Kind::Dot;
        case U'=':
            return Kind::Assign;
        case U'(':
            return Kind::LParen;
        case U')':
            return Kind::RParen;
        case U',':
            return Kind::Comma;
        default:
            return std::nullopt;
        }
    }

    ScriptResult<std::string> string_literal() {
        advance(); // the opening quote
        std::string text;
        for (;;) {
            if (at_end() || src_[pos_] == '\n')
                return error("Unterminated string literal");
            const char c = src_[pos_];
            if (c == '"') {
                ++pos_;
                return text;
            }
            if (c != '\\') {
                text += take_current();
                continue;
            }
            ++pos_;
            // A backslash may be the last byte of the source; this test must come before the read
            // of the next byte.
            if (at_end())
                return error("Unexpected end of escape");
            switch (src_[pos_]) {
            case '"':
                text.push_back('"');
                ++pos_;
                break;
            case '\\':
                text.push_back('\\');
                ++pos_;
                break;
            case 'n':
                text.push_back('\n');
                ++pos_;
                break;
            case 't':
                text.push_back('\t');
                ++pos_;
                break;
            case '\n':
                // The main loop never sees this break, so it is counted here. Both the backslash
                // and the break stay in the text.
                ++line_;
                text += "\\\n";
                ++pos_;
                break;
            default:
                // An unknown escape keeps its backslash: \d stays two characters.
                text.push_back('\\');
                text += take_current();
                break;
            }
        }
    }

    bool digit_at(std::size_t at) const {
        // The bounds test lets number() ask about the byte after a dot even at the end of the
        // source.
        return at < src_.size() && src_[at] >= '0' && src_[at] <= '9';
    }

    ScriptResult<ScriptToken> number() {
        const std::size_t start = pos_;
        if (src_[pos_] == '-')
            ++pos_;
        while (digit_at(pos_))
            ++pos_;
        // The dot is taken only when a digit follows, which leaves it free for a method call:
        // "1.5" is one float, but "1.f()" is the integer 1, then a Dot. Exponents are not read, so
        // "1.5e3" is 1.5 followed by the identifier e3.
        if (pos_ < src_.size() && src_[pos_] == '.' && digit_at(pos_ + 1)) {
            ++pos_;
            while (digit_at(pos_))
                ++pos_;
            const std::string_view text = src_.substr(start, pos_ - start);
            // from_chars reads no bare ".5", so a leading "-." gets its zero.
            std::string spelled(text);
            if (spelled.starts_with("-."))
                spelled.insert(1, "0");
            double v = 0.0;
            const auto r = std::from_chars(spelled.data(), spelled.data() + spelled.size(), v);
            if (r.ec != std::errc{} || r.ptr != spelled.data() + spelled.size())
                return error("Invalid number");
            return ScriptToken::floating(v, line_);
        }
        const std::string_view text = src_.substr(start, pos_ - start);
        std::int64_t v = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        // The sign is converted together with the digits, so -9223372036854775808 fits, while
        // 9223372036854775808 is out of range and fails.
        if (text == "-" || r.ec != std::errc{} || r.ptr != text.data() + text.size())
            return error("Invalid integer");
        return ScriptToken::integer(v, line_);
    }

    // The caller has tested the first character, so it is taken unchecked; later ones may also be
    // numeric, as in a1.
    std::string identifier() {
        const std::size_t start = pos_;
        advance();
        while (!at_end()) {
            const char32_t c = peek();
            if (c != U'_' && !records::text::is_alphabetic(c) && !records::text::is_numeric_char(c))
                break;
            advance();
        }
        return std::string(src_.substr(start, pos_ - start));
    }

    // A view, not a copy: the source must stay alive until run() returns.
    std::string_view src_;
    std::size_t pos_ = 0;
    std::uint32_t line_ = 1;
};

} // namespace

ScriptResult<std::vector<ScriptToken>> tokenize_script(std::string_view source) {
    return Lexer(source).run();
}

} // namespace zorvi::script
