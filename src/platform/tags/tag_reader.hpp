#pragma once
// Reads the tag items of an audio file with TagLib, unprocessed: the texts as stored.
#include <cstdint>
#include <optional>
#include <string>

namespace zorvi::platform::tags {

enum class TagKind { Id3v2, Id3v1, Ape, Xiph, Mp4, RiffInfo, Other };

struct RawTagItems {
    TagKind kind = TagKind::Other;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> genre;
    std::optional<uint32_t> year; // 0 counts as absent
    std::optional<std::string>
        initial_key; // ID3v2 TKEY, Vorbis INITIALKEY, MP4 freeform initialkey
    std::optional<std::string> decimal_bpm; // Vorbis BPM, MP4 freeform BPM (never TBPM or tmpo)
};

// The tag of the file type's primary kind when present, else the first tag the file holds.
// None when the file cannot be read, is not a regular file, or holds no tag.
std::optional<RawTagItems> read_tag_items(const std::string &path);

} // namespace zorvi::platform::tags
