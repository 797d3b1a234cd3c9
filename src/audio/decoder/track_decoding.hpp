#pragma once
// Whole-track decoding into memory, and waveform peaks computed on the same pipeline.
#include "platform/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::audio {

struct DecodedAudio {
    std::vector<float> samples; // interleaved, in the file's channel order
    std::string path;
    double duration_secs = 0.0;
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
};

inline constexpr const char *kWmaUnsupported =
    "WMA format is unsupported. Please convert your files to MP3, FLAC, WAV, AAC, or OGG/Opus.";

// The file name's extension: none for "a", ".hidden" or "..", "" for "a.".
std::optional<std::string> path_extension(const std::string &path);
// True for the Windows Media extensions "wma" and "asf" in any letter case.
bool is_windows_media_path(const std::string &path);
// The container hint for the probe: the extension, with "opus" given as "ogg".
std::optional<std::string> probe_hint_for_path(const std::string &path);

Result<DecodedAudio> decode_track_file(const std::string &path);

// `buckets` values (0 counts as 1): the peak of the first channel per bucket, normalised to the
// largest bucket when that is above 1e-6.
Result<std::vector<float>> compute_waveform_peaks(const std::string &path, uint32_t buckets);

} // namespace zorvi::audio
