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

    static ScriptToken ident(std::string name) { return {Kind::Ident, std::move(name), 0, 0.0}; }
    static ScriptToken str(std::string literal) { return {Kind::Str, std::move(literal), 0, 0.0}; }
    static ScriptToken integer(std::int64_t v) { return {Kind::Int, {}, v, 0.0}; }
    static ScriptToken floating(double v) { return {Kind::Float, {}, 0, v}; }
    static ScriptToken of(Kind k) { return {k, {}, 0, 0.0}; }

    // Ident("total"), Int(-3), Float(1e17), Str("a\"b"), Eof ...
    std::string message_text() const;
    bool operator==(const ScriptToken &) const = default;
};

std::string_view script_token_kind_name(ScriptToken::Kind kind);

} // namespace zorvi::records
