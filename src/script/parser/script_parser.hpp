#pragma once
// The automation-script lexer and parser. Both are pure and stop at their first error, which
// always carries a line.
#include "platform/error.hpp"
#include "records/script_records.hpp"
#include "records/script_token.hpp"
#include "script/parser/script_program.hpp"

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

namespace zorvi::script {

using records::ScriptError;
using records::ScriptToken;
template <class T> using ScriptResult = std::expected<T, ScriptError>;

// Characters, not bytes; the list ends with exactly one Eof.
ScriptResult<std::vector<ScriptToken>> tokenize_script(std::string_view source);

class ScriptParser {
public:
    explicit ScriptParser(std::vector<ScriptToken> tokens);
    ScriptResult<ScriptProgram> parse_program();

    // Inner steps, on the current token.
    ScriptResult<ScriptExpr> parse_expr();
    ScriptResult<std::vector<ScriptExpr>> parse_args();
    ScriptResult<void> expect_newline();

private:
    const ScriptToken &current() const { return tokens_[pos_]; }
    const ScriptToken &peek() const;
    void step(); // never past Eof
    void skip_newlines();
    ScriptResult<ScriptExpr> parse_primary();

    std::vector<ScriptToken> tokens_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0; // argument lists open
};

} // namespace zorvi::script
