#include "records/script_token.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace zorvi::records {

namespace {

void append_quoted(std::string &out, std::string_view s) {
    out.push_back('"');
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
            // C1 controls (U+0080..U+009F) cannot be printed either.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

// Shortest digits; plain with at least one decimal below 1e16 and from 1e-4, else d.ddde-x.
std::string float_text(double v) {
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
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    double mag = std::fabs(v);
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
    return "Eof";
}

std::string ScriptToken::message_text() const {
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

} // namespace zorvi::records
