#pragma once
// What a file's name tells the media reader before it opens the file.
#include <optional>
#include <string>

namespace zorvi::platform::media {

inline constexpr const char *kWmaUnsupported =
    "WMA format is unsupported. Please convert your files to MP3, FLAC, WAV, AAC, or OGG/Opus.";

// The file name's extension: none for "a", ".hidden" or "..", "" for "a.".
std::optional<std::string> path_extension(const std::string &path);
// True for the Windows Media extensions "wma" and "asf" in any letter case.
bool is_windows_media_path(const std::string &path);
// The container hint for the probe: the extension, with "opus" given as "ogg".
std::optional<std::string> probe_hint_for_path(const std::string &path);

} // namespace zorvi::platform::media
