#pragma once
// Text transforms for places with a restricted alphabet: query values of server addresses and
// fragments of file names.
#include <string>
#include <string_view>

namespace zorvi::records::text {

// Per UTF-8 byte: A-Z a-z 0-9 - . _ ~ kept, every other byte as %XX (uppercase hex).
void percent_encode_unreserved(std::string_view input, std::string &out);
std::string encode_metadata_query_value(std::string_view input);

// Per character: letters and digits of any script and "-" kept, anything else (including "_")
// becomes one "_". Bytes that are not UTF-8 count as one character each.
void replace_non_alnum_with_underscore(std::string_view input, std::string &out);

} // namespace zorvi::records::text
