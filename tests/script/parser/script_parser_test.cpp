// The lexer's tokens and lines, and the program shapes the parser builds; the error texts are
// checked through whole runs on the engine (tests/app/commands/script_commands_test.cpp).
#include "script/parser/script_parser.hpp"

#include <gtest/gtest.h>

namespace zorvi::script {
namespace {

using Kind = ScriptToken::Kind;

// Flattens the lexer's result into one string, so a single comparison checks kind, text and line
// of each token. A failure turns into message and line instead, with 0 when the error carries no
// line: "a\n\n+" gives "Unexpected character: '+'@3".
std::string token_line(std::string_view source) {
    auto tokens = tokenize_script(source);
    if (!tokens)
        return tokens.error().message + "@" + std::to_string(tokens.error().line.value_or(0));
    std::string out;
    for (const auto &t : *tokens)
        out += (out.empty() ? "" : " ") + t.describe() + "@" + std::to_string(t.line);
    return out;
}

TEST(script_lexer, tokens_with_their_lines) {
    // The less obvious rows: a string that spans a line feed reports the line it ends on; "2x"
    // splits into a number and a name; a dot with no digit after it stays a token of its own, so
    // "5.limit" can be a call on a number. The minus sign belongs to the literal, which is why
    // -9223372036854775808 reads although its magnitude does not fit a signed 64-bit integer.
    const std::pair<const char *, const char *> cases[] = {
        {"", "Eof@1"},
        {"a = -1.25\n", R"(Ident("a")@1 Assign@1 Float(-1.25)@1 Newline@2 Eof@2)"},
        // A Newline carries the line it opens; a comment stops before the line feed.
        {"x(1,2) # c\r\ny", R"(Ident("x")@1 LParen@1 Int(1)@1 Comma@1 Int(2)@1 RParen@1 )"
                            R"(Newline@2 Ident("y")@2 Eof@2)"},
        {"\"a\\\nb\" c", R"(Str("a\\\nb")@2 Ident("c")@2 Eof@2)"},
        {"2x", R"(Int(2)@1 Ident("x")@1 Eof@1)"},
        {"5.limit", R"(Int(5)@1 Dot@1 Ident("limit")@1 Eof@1)"},
        {"caf\u00e9_\u0663\u2167 = true", "Ident(\"caf\u00e9_\u0663\u2167\")@1 Assign@1 "
                                          "Ident(\"true\")@1 Eof@1"},
        {"\"\u00e9#\\r\"", "Str(\"\u00e9#\\\\r\")@1 Eof@1"},
        {"9223372036854775807 -9223372036854775808",
         "Int(9223372036854775807)@1 Int(-9223372036854775808)@1 Eof@1"},
        {"a\n\n+", "Unexpected character: '+'@3"},
    };
    for (const auto &[source, want] : cases)
        EXPECT_EQ(token_line(source), want) << source;

    // A float literal must be a finite, non-vanishing 64-bit float; the smallest subnormal
    // still reads.
    const std::pair<std::string, std::string> floats[] = {
        {"x = " + std::string(309, '9') + ".5", "Invalid number@1"},
        {"\nx = -" + std::string(309, '9') + ".5", "Invalid number@2"},
        {"x = 0." + std::string(400, '0') + "1", "Invalid number@1"},
        {"x = 0." + std::string(323, '0') + "5", R"(Ident("x")@1 Assign@1 Float(5e-324)@1 Eof@1)"},
    };
    // 309 nines come to about 1e309, above the largest double of about 1.8e308; 400 zeros before
    // the 1 make 1e-401, which rounds to zero; 323 zeros before the 5 make exactly the 5e-324 that
    // still reads. The failure message is cut to 12 characters because the sources run to hundreds
    // of digits.
    for (const auto &[source, want] : floats)
        EXPECT_EQ(token_line(source), want) << source.substr(0, 12);
}

TEST(script_parser, chains_are_flat_and_bare_calls_have_the_global_receiver) {
    auto tokens = tokenize_script("\n# c\nx = a.b(1,\n\"s\").c()\nname(true)\n");
    ASSERT_TRUE(tokens);
    auto program = ScriptParser(std::move(*tokens)).parse_program();
    ASSERT_TRUE(program) << program.error().message;
    ASSERT_EQ(program->size(), 2u);

    const ScriptStatement &assign = (*program)[0];
    EXPECT_TRUE(assign.is_assign);
    EXPECT_EQ(assign.name, "x");
    EXPECT_EQ(assign.line, 3u);
    EXPECT_EQ(assign.value.kind, ScriptExpr::Kind::Ident);
    EXPECT_EQ(assign.value.text, "a");
    // The chain is one expression: the value keeps the first receiver "a", and b and c follow as
    // list entries in call order, not as nested expressions. The size checks are fatal because the
    // lines after them index into the list.
    ASSERT_EQ(assign.value.calls.size(), 2u);
    EXPECT_EQ(assign.value.calls[0].method, "b");
    ASSERT_EQ(assign.value.calls[0].args.size(), 2u);
    EXPECT_EQ(assign.value.calls[0].args[0].int_value, 1);
    EXPECT_EQ(assign.value.calls[0].args[1].text, "s");
    EXPECT_EQ(assign.value.calls[1].method, "c");
    EXPECT_EQ(assign.value.calls[1].line, 4u); // its "." stands after the line feed

    const ScriptStatement &bare = (*program)[1];
    EXPECT_FALSE(bare.is_assign);
    EXPECT_EQ(bare.value.text, kGlobalReceiver);
    EXPECT_EQ(bare.value.line, 5u);
    ASSERT_EQ(bare.value.calls.size(), 1u);
    EXPECT_EQ(bare.value.calls[0].method, "name");
    ASSERT_EQ(bare.value.calls[0].args.size(), 1u);
    EXPECT_EQ(bare.value.calls[0].args[0].kind, ScriptExpr::Kind::Bool);
    EXPECT_TRUE(bare.value.calls[0].args[0].bool_value);
}

TEST(script_parser, blank_programs_and_a_list_without_eof) {
    // Newline tokens alone make no statement, so these sources parse to an empty program and not
    // to an error.
    for (const char *source : {"", "\n\n", "# only\n  # comments"}) {
        auto tokens = tokenize_script(source);
        ASSERT_TRUE(tokens);
        auto program = ScriptParser(std::move(*tokens)).parse_program();
        ASSERT_TRUE(program);
        EXPECT_TRUE(program->empty()) << source;
    }
    // Stepping stops on the Eof the parser supplies.
    auto program =
        ScriptParser({ScriptToken::ident("a"), ScriptToken::of(Kind::Dot)}).parse_program();
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error().message, "Expected method name after '.', got Eof");
}

} // namespace
} // namespace zorvi::script
