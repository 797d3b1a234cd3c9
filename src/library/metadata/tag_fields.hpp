#pragma once
// The tag fields of one audio file, as the deck loader and the library use them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::library {

struct TagFields {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> genre;
    std::optional<std::string> musical_key;
    std::optional<uint32_t> year;
    std::optional<float> bpm;
};

// Never fails: a file whose tags cannot be read gives every field absent.
TagFields read_tag_fields(const std::string &path);

// `text` without Unicode white space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);
// A decimal number as a finite 32-bit float ("128.5", "+1e2", ".5"); anything else is none.
std::optional<float> parse_decimal_f32(std::string_view text);

} // namespace zorvi::library
