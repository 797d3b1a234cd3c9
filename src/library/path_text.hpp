#pragma once
// Texts of file paths in messages and events.
#include <string>
#include <string_view>

namespace zorvi::library {

// The path in double quotes, with backslashes and double quotes inside it escaped.
std::string quoted_path(std::string_view path);
// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace zorvi::library
