#pragma once
// TagLib access beyond the text items: the length TagLib reports, the pictures of the chosen
// tag, and writing fields and a front cover into the file type's primary tag kind.
#include "platform/error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::platform::tags {

struct TagPicture {
    int type = 0;     // ID3v2 picture type; 3 is the front cover, MP4 covers give 0
    std::string mime; // as stored (may be empty)
    std::vector<std::uint8_t> data;
};

// The audio length TagLib reports, in seconds; none when it cannot read the file.
std::optional<double> audio_length_secs(const std::string &path);

// Pictures of the tag read_tag_items would choose, in stored order; none when the file cannot
// be read or has no tag. Pictures larger than `max_bytes` are left out.
std::optional<std::vector<TagPicture>> read_pictures(const std::string &path,
                                                     std::size_t max_bytes);

struct TagWrite {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> genre;
    std::optional<std::uint32_t> year;
    // Becomes the front cover at position 0 (PNG when `png`, else JPEG).
    std::optional<std::vector<std::uint8_t>> picture;
    bool picture_png = false;
};

enum class TagWriteFailure { Read, NoTag, Save };

// Reads `path` (the extension of `type_name`, else of `path`, picks the type), sets the given
// fields in the file type's primary tag kind, keeping its other tags, and saves in place. A
// primary tag the file lacked is first filled from the tag read until now. TagLib reports no
// reasons.
std::expected<void, TagWriteFailure> write_tags(const std::string &path, const TagWrite &values,
                                                const std::string &type_name = {});

} // namespace zorvi::platform::tags
