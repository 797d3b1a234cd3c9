#pragma once
// Raw samples as bytes: each float's IEEE 754 bit pattern, least significant byte first.
#include "audio/broadcast_pipeline/broadcast_encoder.hpp"

namespace zorvi::audio {

class PassthroughEncoder final : public BroadcastEncoder {
public:
    PassthroughEncoder() = default;

    std::string_view name() const override { return "passthrough"; }
    void configure(uint32_t sample_rate, uint8_t channels) override;
    std::vector<uint8_t> encode(std::span<const float> samples) override;
    std::vector<uint8_t> flush() override { return {}; }

private:
    uint32_t sample_rate_ = 48000;
    uint8_t channels_ = 2;
};

} // namespace zorvi::audio
