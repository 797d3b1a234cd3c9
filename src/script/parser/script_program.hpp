#pragma once
// A parsed automation script: statements of expressions. A call chain a.b().c() is stored flat
// (its innermost receiver, then the calls in order), so neither evaluation nor destruction
// recurses per call; only argument lists nest, and the parser bounds their depth.
#include <cstdint>
#include <string>
#include <vector>

namespace zorvi::script {

struct ScriptExpr;

struct ScriptCall {
    std::string method;
    std::vector<ScriptExpr> args;
    std::uint32_t line = 1; // the "." before the name, or the name of a bare call
};

struct ScriptExpr {
    enum class Kind : std::uint8_t { Ident, Str, Int, Float, Bool };
    // The receiver at the bottom of the chain (the whole expression when `calls` is empty).
    Kind kind = Kind::Int;
    std::string text; // Ident name, Str text
    std::int64_t int_value = 0;
    double float_value = 0.0;
    bool bool_value = false;
    std::uint32_t line = 1; // Ident
    // Applied in order: calls[0] on the receiver, calls[1] on its result, ...
    std::vector<ScriptCall> calls;
};

struct ScriptStatement {
    bool is_assign = false;
    std::string name; // assignments
    ScriptExpr value;
    std::uint32_t line = 1; // its first token's
};

using ScriptProgram = std::vector<ScriptStatement>;

// The receiver of a call written without one.
inline constexpr const char *kGlobalReceiver = "__global__";
// Argument lists nested deeper than this fail, so parsing and evaluation stay shallow.
inline constexpr std::size_t kMaxNestedArgLists = 64;

} // namespace zorvi::script
