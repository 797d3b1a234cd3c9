#pragma once
// Header values sent to streaming servers must not carry line breaks: a value could otherwise
// add header lines. Query values go through encode_metadata_query_value.
#include "records/text/escape.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvi::records::text {

// Drops every CR and LF and keeps at most `limit` characters (Unicode scalar values).
std::string sanitize_header_value(std::string_view value, std::size_t limit);

} // namespace zorvi::records::text
