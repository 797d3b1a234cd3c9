#pragma once
// Constant-bit-rate MP3 on the LAME library. Never fails toward its caller: problems are
// logged and give fewer or no bytes.
#include "audio/broadcast_pipeline/broadcast_encoder.hpp"

#include <cstdint>

struct lame_global_struct;

namespace zorvi::audio {

// The LAME bit-rate step at or above `kbps` (32 ... 320; there is no 56 step).
uint32_t mp3_bitrate_step(uint32_t kbps);

class Mp3Encoder final : public BroadcastEncoder {
public:
    Mp3Encoder(uint32_t bitrate_kbps, uint8_t quality);
    ~Mp3Encoder() override;
    Mp3Encoder(const Mp3Encoder &) = delete;
    Mp3Encoder &operator=(const Mp3Encoder &) = delete;

    std::string_view name() const override { return "mp3"; }
    void configure(uint32_t sample_rate, uint8_t channels) override;
    std::vector<uint8_t> encode(std::span<const float> samples) override;
    std::vector<uint8_t> flush() override;

    uint8_t channels() const { return channels_; }
    bool has_handle() const { return lame_ != nullptr; }

private:
    lame_global_struct *build_lame() const;
    void replace_handle(lame_global_struct *fresh);

    uint32_t bitrate_kbps_;
    uint8_t quality_;
    lame_global_struct *lame_ = nullptr;
    uint32_t sample_rate_ = 48000;
    uint8_t channels_ = 2;
};

} // namespace zorvi::audio
