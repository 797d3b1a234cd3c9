#pragma once
// Writes title, artist, album, genre, year and a front cover into an audio file without ever
// leaving it damaged: the save goes into a copy beside the file, which then replaces it.
#include "library/metadata/cover_art.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zorvi::library {

struct AudioTagValues {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> genre;
    std::optional<std::uint32_t> year;
    std::optional<CoverPicture> picture;
};

Result<void> write_audio_tags(const std::string &path, const AudioTagValues &values);

} // namespace zorvi::library
