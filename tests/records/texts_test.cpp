/*
 * Pins the exact wording of device errors and of script tokens and characters, so a change in any
 * of these texts shows up here. Errors are built by a named factory and read through fmt(); tokens
 * are built by kind and read through describe(). Both token strings and single characters go
 * through escaping, but they differ in which quote mark is escaped.
 */
#include "records/device_errors.hpp"
#include "records/script_token.hpp"

#include <gtest/gtest.h>

namespace records = zorvi::records;
using records::ScriptToken;

namespace {

TEST(device_error_texts, every_variant) {
    using In = records::InputDeviceError;
    using Out = records::OutputDeviceError;
    EXPECT_EQ(In::device_not_found("USB Mic").fmt(), "Device not found: USB Mic");
    EXPECT_EQ(In::no_default_input_device().fmt(), "No default input device");
    EXPECT_EQ(In::build_stream("busy").fmt(), "Failed to build input stream: busy");
    EXPECT_EQ(In::start_stream("gone").fmt(), "Failed to start input stream: gone");
    EXPECT_EQ(In::invalid_stream_url("ftp://x").fmt(), "Invalid stream URL: ftp://x");
    // The detail is carried through as given, so one with its own colon leaves two colons in the
    // message.
    EXPECT_EQ(In::stream_connection("HTTP error 599: Server Error").fmt(),
              "Stream connection failed: HTTP error 599: Server Error");
    EXPECT_EQ(In::stream_decode("No audio track found in stream").fmt(),
              "Stream decode failed: No audio track found in stream");
    // A missing device reads the same for input, talkback and output, so the text alone does not
    // tell which side failed.
    EXPECT_EQ(records::TalkbackError::device_not_found("x").fmt(), "Device not found: x");
    EXPECT_EQ(Out::no_output_device().fmt(), "No output device available");
    EXPECT_EQ(Out::device_not_found("HDMI").fmt(), "Device not found: HDMI");
    EXPECT_EQ(Out::build_stream("busy").fmt(), "Failed to build output stream: busy");
    EXPECT_EQ(Out::start_stream("gone").fmt(), "Failed to start output stream: gone");
}

TEST(script_token_texts, describe_each_kind) {
    struct Case {
        ScriptToken token;
        const char *text;
    };
    // Floats are written out in full from 0.0001 up to just below 1e16 and take an exponent
    // outside that span, with 0.0 as the plain zero. A whole value written in full keeps ".0", so
    // Float(100.0) cannot be mistaken for an integer. The string with an inner NUL needs its
    // length of 4, or it would stop after the a.
    const Case cases[] = {
        {ScriptToken::ident("total"), R"(Ident("total"))"},
        {ScriptToken::str("a\"b\\c"), R"(Str("a\"b\\c"))"},
        {ScriptToken::str("l1\nl2\t\x1b"), R"(Str("l1\nl2\t\u{1b}"))"},
        {ScriptToken::str(std::string("a\0b\r", 4)), R"(Str("a\0b\r"))"},
        // Format, separator and unassigned characters are escaped; letters of any script and
        // the plain space are not.
        {ScriptToken::str("x\u200by\u00a0z\u2028\u00ad"),
         R"(Str("x\u{200b}y\u{a0}z\u{2028}\u{ad}"))"},
        {ScriptToken::ident("caf\u00e9 \u20ac"), "Ident(\"caf\u00e9 \u20ac\")"},
        {ScriptToken::str("\xc2\x85\x7f\U000e0001\U000f0000"),
         R"(Str("\u{85}\u{7f}\u{e0001}\u{f0000}"))"},
        {ScriptToken::integer(-3), "Int(-3)"},
        {ScriptToken::integer(3), "Int(3)"},
        {ScriptToken::floating(1e17), "Float(1e17)"},
        {ScriptToken::floating(1e16), "Float(1e16)"},
        {ScriptToken::floating(9999999999999998.0), "Float(9999999999999998.0)"},
        {ScriptToken::floating(1e-5), "Float(1e-5)"},
        {ScriptToken::floating(0.0001), "Float(0.0001)"},
        {ScriptToken::floating(100.0), "Float(100.0)"},
        {ScriptToken::floating(2.5), "Float(2.5)"},
        {ScriptToken::floating(1.5e20), "Float(1.5e20)"},
        {ScriptToken::floating(0.0), "Float(0.0)"},
        {ScriptToken::of(ScriptToken::Kind::Comma), "Comma"},
        {ScriptToken::of(ScriptToken::Kind::LParen), "LParen"},
        {ScriptToken::of(ScriptToken::Kind::Newline), "Newline"},
        {ScriptToken::of(ScriptToken::Kind::Eof), "Eof"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.token.describe(), c.text);
}

TEST(script_token_texts, quoted_character) {
    // Only the single quote needs a backslash here, the reverse of Str, where the double quote
    // does. Control characters without a short form, such as \v, fall back to the hexadecimal form
    // without leading zeros.
    const std::pair<char32_t, const char *> cases[] = {
        {U';', "';'"},
        {U'\'', R"('\'')"},
        {U'\\', R"('\\')"},
        {U'\u20ac', "'\u20ac'"},
        {U'\v', R"('\u{b}')"},
        {U'\0', R"('\0')"},
        {U'\u200b', R"('\u{200b}')"},
        {U'\u3000', R"('\u{3000}')"},
        {U'"', "'\"'"},
    };
    // The cast prints the code point as a number when a case fails.
    for (const auto &[c, text] : cases)
        EXPECT_EQ(records::quote_script_char(c), text) << static_cast<unsigned>(c);
}

} // namespace
