#pragma once
// One encoder per pipeline turns the master mix into one byte stream. Encoders never fail
// toward the pipeline: they log what they lose and return fewer or no bytes.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zorvi::audio {

class BroadcastEncoder {
public:
    virtual ~BroadcastEncoder() = default;

    virtual std::string_view name() const = 0;
    virtual void configure(uint32_t sample_rate, uint8_t channels) = 0;
    // Interleaved samples in; possibly no bytes out.
    virtual std::vector<uint8_t> encode(std::span<const float> samples) = 0;
    // Whatever the encoder still holds.
    virtual std::vector<uint8_t> flush() = 0;
    // Bytes a decoder needs before any audio, for a destination joining a running stream.
    virtual std::vector<uint8_t> stream_header() const { return {}; }
};

} // namespace zorvi::audio
