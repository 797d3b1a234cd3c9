/*
 * Renders script tokens and single characters as text for parser messages. ScriptToken::describe
 * starts with the kind's name and, for kinds that carry a value, adds it in brackets: identifiers
 * and strings go through append_quoted, floats through float_text. Quoted strings and quoted
 * characters share the same escaping of unprintable characters and the same UTF-8 encoder, so both
 * look alike in messages.
 */
#include "records/script_token.hpp"

#include "platform/text/utf8.hpp"
#include "records/text/unicode_class.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace zorvi::records {

namespace {

// Encodes one code point in one to four bytes, the first byte's high bits giving the length.
// U+00E9 takes two: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9. The value is not checked, so
// callers must pass a valid code point.
void script_token_append_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// NUL and the characters that cannot be shown raw; false when `c` needs no escape here.
bool append_unprintable(std::string &out, char32_t c) {
    if (c == 0) {
        out += "\\0";
        return true;
    }
    if (text::is_unprintable(c)) {
        // Doubled braces are fmt's way to print a literal brace; the inner pair is the hexadecimal
        // value.
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        return true;
    }
    return false;
}

void append_quoted(std::string &out, std::string_view s) {
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        auto decoded = platform::text::decode_utf8(s, i);
        // Texts reach here from UTF-8 sources; a stray byte shows as the replacement character.
        const char32_t c = decoded ? decoded->code_point : U'\uFFFD';
        // A byte that does not decode still advances by one, so the loop ends on any input.
        i += decoded ? decoded->length : 1;
        switch (c) {
        case U'"':
            out += "\\\"";
            // Continues the for loop, not the switch, and so skips the general output below; the
            // break under default leaves just the switch and reaches it.
            continue;
        case U'\\':
            out += "\\\\";
            continue;
        case U'\n':
            out += "\\n";
            continue;
        case U'\r':
            out += "\\r";
            continue;
        case U'\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (!append_unprintable(out, c))
            script_token_append_utf8(out, c);
    }
    out.push_back('"');
}

// Shortest digits; plain with at least one decimal below 1e16 and from 1e-4, else d.ddde-x.
std::string float_text(double v) {
    // NaN and infinity must leave early: their text has no exponent, and the search for 'e' below
    // relies on finding one.
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    std::string_view s(sci, static_cast<std::size_t>(r.ptr - sci));
    std::size_t e = s.find('e');
    std::string mantissa(s.substr(0, e));
    int exp = 0;
    // from_chars accepts a minus but not a plus, so a plus is stepped over. For 1e17 the text
    // "1e+17" splits into "1" and 17 and comes out as "1e17"; 0.00005 gives "5e-05" and then
    // "5e-5".
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    double mag = std::fabs(v);
    // Zero is below 1e-4 too, but is kept out of this branch so that it prints as "0.0" and not
    // "0e0".
    if (mag != 0.0 && (mag >= 1e16 || mag < 1e-4))
        return fmt::format("{}e{}", mantissa, exp);
    char plain[400];
    auto p = std::to_chars(plain, plain + sizeof plain, v, std::chars_format::fixed);
    std::string out(plain, p.ptr);
    // fixed with no precision gives the shortest digits; make sure a decimal stands.
    if (out.find('.') == std::string::npos)
        out += ".0";
    return out;
}

} // namespace

std::string_view script_token_kind_name(ScriptToken::Kind kind) {
    switch (kind) {
    case ScriptToken::Kind::Ident:
        return "Ident";
    case ScriptToken::Kind::Str:
        return "Str";
    case ScriptToken::Kind::Int:
        return "Int";
    case ScriptToken::Kind::Float:
        return "Float";
    case ScriptToken::Kind::Dot:
        return "Dot";
    case ScriptToken::Kind::Assign:
        return "Assign";
    case ScriptToken::Kind::LParen:
        return "LParen";
    case ScriptToken::Kind::RParen:
        return "RParen";
    case ScriptToken::Kind::Comma:
        return "Comma";
    case ScriptToken::Kind::Newline:
        return "Newline";
    case ScriptToken::Kind::Eof:
        return "Eof";
    }
    // Each enumerator returns above; this is reached only for a value outside the enum.
    return "Eof";
}

std::string ScriptToken::describe() const {
    std::string out(script_token_kind_name(kind));
    switch (kind) {
    case Kind::Ident:
    case Kind::Str:
        out.push_back('(');
        append_quoted(out, text);
        out.push_back(')');
        break;
    case Kind::Int:
        out += fmt::format("({})", int_value);
        break;
    case Kind::Float:
        out += "(" + float_text(float_value) + ")";
        break;
    default:
        break;
    }
    return out;
}

// Only the single quote and the backslash get a backslash here. A double quote stays bare, and a
// newline has no short form as in append_quoted but goes through append_unprintable.
std::string quote_script_char(char32_t c) {
    std::string out = "'";
    if (c == U'\'' || c == U'\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
    } else if (!append_unprintable(out, c)) {
        script_token_append_utf8(out, c);
    }
    out.push_back('\'');
    return out;
}

} // namespace zorvi::records
