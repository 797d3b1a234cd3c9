/*
 * Turns each float into four bytes, low byte first, without buffering; configure stores the
 * format, but encode does not depend on it.
 */
#include "audio/encoders/passthrough/passthrough_encoder.hpp"

#include <bit>
#include <cstring>

namespace zorvi::audio {

void PassthroughEncoder::configure(uint32_t sample_rate, uint8_t channels) {
    sample_rate_ = sample_rate;
    channels_ = channels;
}

std::vector<uint8_t> PassthroughEncoder::encode(std::span<const float> samples) {
    std::vector<uint8_t> out(samples.size() * 4);
    // Little-endian memory already has the output's byte order, so one block copy does; other
    // machines shift each byte out.
    if constexpr (std::endian::native == std::endian::little) {
        if (!samples.empty())
            std::memcpy(out.data(), samples.data(), out.size());
    } else {
        for (size_t i = 0; i < samples.size(); ++i) {
            uint32_t bits = std::bit_cast<uint32_t>(samples[i]);
            for (int b = 0; b < 4; ++b)
                out[i * 4 + b] = static_cast<uint8_t>(bits >> (8 * b));
        }
    }
    return out;
}

} // namespace zorvi::audio
