#pragma once
// Character classes the script lexer and its messages need: letters, numeric characters and the
// characters that cannot be shown raw inside a quoted text.
namespace zorvi::records::text {

// The Unicode Alphabetic property.
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric_char(char32_t c);
// Categories Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs but the plain space: shown as \u{…} in messages.
bool is_unprintable(char32_t c);

} // namespace zorvi::records::text
