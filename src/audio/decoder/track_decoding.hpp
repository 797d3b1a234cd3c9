#pragma once
// Whole-track decoding into memory, and waveform peaks computed on the same pipeline. Both stop
// with "Track too long to load: {} min" where the decoded track would pass the decode budget
// (audio/decoder/decode_budget.hpp).
#include "audio/core/decoded_audio.hpp"
#include "platform/error.hpp"
#include "platform/media/media_path.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::audio {

using platform::media::is_windows_media_path;
using platform::media::kWmaUnsupported;
using platform::media::path_extension;
using platform::media::probe_hint_for_path;

struct DecodeOptions {
    // Mono comes out as two equal channels (`channels` 2), so a deck's stereo needs no second
    // buffer.
    bool widen_mono = false;
    // The most bytes of decoded samples; none: decode_budget_bytes().
    std::optional<uint64_t> budget_bytes;
};

Result<DecodedAudio> decode_track_file(const std::string &path, const DecodeOptions &options = {});

// Sample for sample, error for error and log for log what
// resample_to_rate(decode_track_file(path, {.widen_mono = true, budget}), target_rate) gives,
// but resampled behind the decoder: the track is never held whole at its own rate, only the
// result is.
Result<std::vector<float>> decode_track_at_rate(const std::string &path, uint32_t target_rate,
                                                std::optional<uint64_t> budget_bytes = {});

// `buckets` values (0 counts as 1): the peak of the first channel per bucket, normalised to the
// largest bucket when that is above 1e-6. Streams the file, holding only the peaks; a file that
// declares no length is decoded twice (once to count its frames). The budget bounds the length
// it decodes as it bounds `decode_track_file`.
Result<std::vector<float>> compute_waveform_peaks(const std::string &path, uint32_t buckets,
                                                  std::optional<uint64_t> budget_bytes = {});

} // namespace zorvi::audio
