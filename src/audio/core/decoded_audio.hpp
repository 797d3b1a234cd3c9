#pragma once
// A whole track decoded into memory: what the decoder hands out and the resampler consumes, so
// neither needs the other's header for it.
#include <cstdint>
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

} // namespace zorvi::audio
