/*
 * Builds statements from tokens by recursive descent, looking at most one token ahead. A statement
 * is an optional name and "=", then an expression; an expression is a primary followed by a loop
 * over its method calls. Arguments are expressions again, so recursion comes only from nested
 * argument lists. The steps share one position and leave it just past what they consumed, and an
 * error passes up through them unchanged.
 */
#include "script/parser/script_parser.hpp"

#include <fmt/format.h>

#include <utility>

namespace zorvi::script {
namespace {

using Kind = ScriptToken::Kind;

std::unexpected<ScriptError> error_at(const ScriptToken &t, std::string message) {
    return std::unexpected(ScriptError{std::move(message), t.line});
}

} // namespace

ScriptParser::ScriptParser(std::vector<ScriptToken> tokens) : tokens_(std::move(tokens)) {
    if (tokens_.empty() || tokens_.back().kind != Kind::Eof)
        tokens_.push_back(ScriptToken::of(Kind::Eof, tokens_.empty() ? 1 : tokens_.back().line));
}

const ScriptToken &ScriptParser::peek() const {
    return pos_ + 1 < tokens_.size() ? tokens_[pos_ + 1] : tokens_.back();
}

void ScriptParser::step() {
    if (pos_ + 1 < tokens_.size())
        ++pos_;
}

void ScriptParser::skip_newlines() {
    while (current().kind == Kind::Newline)
        step();
}

ScriptResult<ScriptProgram> ScriptParser::parse_program() {
    ScriptProgram program;
    for (;;) {
        skip_newlines();
        if (current().kind == Kind::Eof)
            return program;
        ScriptStatement st;
        st.line = current().line;
        // One token is not enough to decide: "x = 1" and "x.f()" both begin with an identifier.
        // The two steps below pass the name and the "=".
        if (current().kind == Kind::Ident && peek().kind == Kind::Assign) {
            st.is_assign = true;
            st.name = current().text;
            step();
            step();
        }
        ZORVI_TRY(st.value, parse_expr());
        if (auto end = expect_newline(); !end)
            return std::unexpected(end.error());
        program.push_back(std::move(st));
    }
}

ScriptResult<void> ScriptParser::expect_newline() {
    if (current().kind == Kind::Newline) {
        step();
        return {};
    }
    // Eof is accepted but not consumed; parse_program() must still see it to finish.
    if (current().kind == Kind::Eof)
        return {};
    return error_at(current(), fmt::format("Expected newline, got {}", current().describe()));
}

ScriptResult<ScriptExpr> ScriptParser::parse_primary() {
    // Kept because step() moves on at once: the branches and the error below concern this token,
    // while current() is already the next one.
    const ScriptToken token = current();
    step();
    ScriptExpr e;
    switch (token.kind) {
    case Kind::Ident:
        if (token.text == "true" || token.text == "false") {
            e.kind = ScriptExpr::Kind::Bool;
            e.bool_value = token.text == "true";
            return e;
        }
        e.kind = ScriptExpr::Kind::Ident;
        e.line = token.line;
        // A bare call is stored as a method call on the global receiver, so f(1).g() becomes that
        // receiver with the calls f and g. The words true and false are handled earlier and cannot
        // be called this way.
        if (current().kind == Kind::LParen) {
            auto args = parse_args();
            if (!args)
                return std::unexpected(args.error());
            e.text = kGlobalReceiver;
            e.calls.push_back(ScriptCall{token.text, std::move(*args), token.line});
            return e;
        }
        e.text = token.text;
        return e;
    case Kind::Str:
        e.kind = ScriptExpr::Kind::Str;
        e.text = token.text;
        return e;
    case Kind::Int:
        e.kind = ScriptExpr::Kind::Int;
        e.int_value = token.int_value;
        return e;
    case Kind::Float:
        e.kind = ScriptExpr::Kind::Float;
        e.float_value = token.float_value;
        return e;
    default:
        return error_at(token, fmt::format("Unexpected token in expression: {}", token.describe()));
    }
}

ScriptResult<ScriptExpr> ScriptParser::parse_expr() {
    auto e = parse_primary();
    if (!e)
        return e;
    // Line breaks are not skipped between calls, so a line that starts with ".b()" does not
    // continue the chain above it; it fails as a new statement.
    while (current().kind == Kind::Dot) {
        const std::uint32_t dot_line = current().line;
        step();
        if (current().kind != Kind::Ident)
            return error_at(current(), fmt::format("Expected method name after '.', got {}",
                                                   current().describe()));
        std::string name = current().text;
        step();
        if (current().kind != Kind::LParen)
            return std::unexpected(
                ScriptError{fmt::format("Expected '(' after method name '{}'", name), dot_line});
        auto args = parse_args();
        if (!args)
            return std::unexpected(args.error());
        e->calls.push_back(ScriptCall{std::move(name), std::move(*args), dot_line});
    }
    return e;
}

ScriptResult<std::vector<ScriptExpr>> ScriptParser::parse_args() {
    // Tested before the count rises, so a refused list leaves the count as it was. With the limit
    // of 64, the 65th open list fails.
    if (depth_ >= kMaxNestedArgLists)
        return error_at(current(), fmt::format("Too many nested argument lists (at most {})",
                                               kMaxNestedArgLists));
    ++depth_;
    // Lowers the count on every way out, errors included, so it measures nesting and not the
    // number of lists: f(g(1), h(2)) reaches 2, not 3.
    struct Leave {
        std::size_t &depth;
        ~Leave() { --depth; }
    } leave{depth_};
    step(); // "("
    std::vector<ScriptExpr> args;
    skip_newlines();
    // The only place where a list may close without an argument before it. After a comma the loop
    // demands an expression, so f(1,) fails.
    if (current().kind == Kind::RParen) {
        step();
        return args;
    }
    for (;;) {
        skip_newlines();
        auto arg = parse_expr();
        if (!arg)
            return std::unexpected(arg.error());
        args.push_back(std::move(*arg));
        skip_newlines();
        if (current().kind == Kind::Comma) {
            step();
            continue;
        }
        if (current().kind == Kind::RParen) {
            step();
            return args;
        }
        return error_at(current(), fmt::format("Expected ',' or ')' in argument list, got {}",
                                               current().describe()));
    }
}

} // namespace zorvi::script
