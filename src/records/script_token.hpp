#pragma once
// One token of the automation-script lexer and its text inside parser messages.
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvi::records {

struct ScriptToken {
    enum class Kind : std::uint8_t {
        Ident,
        Str,
        Int,
        Float,
        Dot,
        Assign,
        LParen,
        RParen,
        Comma,
        Newline,
        Eof
    };
    Kind kind = Kind::Eof;
    std::string text; // Ident, Str
    std::int64_t int_value = 0;
    double float_value = 0.0;
    std::uint32_t line = 1; // counted from 1; a Newline carries the line it opens

    static ScriptToken ident(std::string name, std::uint32_t line = 1) {
        return {Kind::Ident, std::move(name), 0, 0.0, line};
    }
    static ScriptToken str(std::string literal, std::uint32_t line = 1) {
        return {Kind::Str, std::move(literal), 0, 0.0, line};
    }
    static ScriptToken integer(std::int64_t v, std::uint32_t line = 1) {
        return {Kind::Int, {}, v, 0.0, line};
    }
    static ScriptToken floating(double v, std::uint32_t line = 1) {
        return {Kind::Float, {}, 0, v, line};
    }
    static ScriptToken of(Kind k, std::uint32_t line = 1) { return {k, {}, 0, 0.0, line}; }

    // Ident("total"), Int(-3), Float(1e17), Str("a\"b"), Eof ...
    std::string describe() const;
    bool operator==(const ScriptToken &) const = default;
};

std::string_view script_token_kind_name(ScriptToken::Kind kind);

// One character as "Unexpected character: {}" shows it: 'x', '\'', '\\', '\0', '\u{200b}'.
std::string quote_script_char(char32_t c);

} // namespace zorvi::records
