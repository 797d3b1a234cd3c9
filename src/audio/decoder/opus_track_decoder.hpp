#pragma once
// Opus packets decoded with libopus at 48000 Hz into planar floats, with the stream's pre-skip
// and each packet's start and end trims applied here.
#include "audio/decoder/track_decoder.hpp"

#include <array>

struct OpusDecoder;

namespace zorvi::audio {

class OpusTrackDecoder final : public TrackDecoder {
public:
    static constexpr uint32_t kRate = 48000;
    static constexpr size_t kMaxFrames = 5760; // 120 ms, the longest Opus packet

    static std::expected<std::unique_ptr<OpusTrackDecoder>, platform::media::DecodeError>
    create(const platform::media::CodecParams &params);
    ~OpusTrackDecoder() override;

    void reset() override;
    const platform::media::CodecParams &codec_params() const override { return params_; }
    DecodeResult decode(const platform::media::Packet &packet) override;
    DecodeResult drain() override;
    const platform::media::AudioBuffer &last_decoded() const override { return out_; }

    uint32_t channels() const { return channels_; }
    uint32_t pending_pre_skip() const { return pending_; }

private:
    OpusTrackDecoder() = default;

    platform::media::CodecParams params_;
    platform::media::AudioBuffer out_;
    platform::media::AudioBuffer empty_;
    OpusDecoder *dec_ = nullptr;
    std::array<float, kMaxFrames * 2> scratch_{};
    size_t sized_for_ = 960;
    uint32_t channels_ = 0;
    uint32_t pending_ = 0;
};

} // namespace zorvi::audio
