#pragma once
// Ogg Opus on libopus: the master mix at 48 kHz in 20 ms constant-bit-rate frames, one frame per
// Ogg page, so the returned bytes concatenate into a valid stream. Never fails toward its
// caller: problems are logged and give fewer or no bytes.
#include "audio/broadcast_pipeline/broadcast_encoder.hpp"
#include "audio/encoders/opus/catmull_rom_resampler.hpp"
#include "platform/error.hpp"
#include "platform/ids.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

struct OpusEncoder; // libopus

namespace zorvi::audio {

// The bit rate libopus is asked for, in bit/s, for a profile rate in kbps (clamped to 8..510).
int32_t opus_target_bitrate(uint32_t bitrate_kbps);

class OpusEncoder final : public BroadcastEncoder {
public:
    static constexpr uint32_t kSampleRate = 48000;
    static constexpr size_t kFrameSize = 960; // 20 ms per channel
    static constexpr uint16_t kPreSkip = 3840;
    static constexpr int kApplication = 2049; // general audio

    // The stream serial's source; a failure leaves the encoder without a stream.
    using RandomSource = Result<void> (*)(void *out, size_t size);

    explicit OpusEncoder(uint32_t bitrate_kbps, RandomSource random = platform::fill_random);
    ~OpusEncoder() override;
    OpusEncoder(const OpusEncoder &) = delete;
    OpusEncoder &operator=(const OpusEncoder &) = delete;

    std::string_view name() const override { return "opus"; }
    void configure(uint32_t sample_rate, uint8_t channels) override;
    std::vector<uint8_t> encode(std::span<const float> samples) override;
    std::vector<uint8_t> flush() override;
    std::vector<uint8_t> stream_header() const override { return header_pages_; }

    uint32_t bitrate_kbps() const { return bitrate_kbps_; }
    bool has_encoder() const { return opus_ != nullptr; }
    uint32_t serial() const { return serial_; }

private:
    void replace_handle(::OpusEncoder *fresh);
    void build_header_pages();
    void frame_loop(bool end_of_stream, std::vector<uint8_t> &out);

    RandomSource random_;
    std::vector<float> pending_; // interleaved at 48 kHz, waiting to fill a frame
    CatmullRomResampler resampler_;
    std::vector<float> stereo_; // the first two channels of a wider input
    std::vector<uint8_t> header_pages_;
    uint32_t bitrate_kbps_;
    ::OpusEncoder *opus_ = nullptr;
    uint64_t granule_ = kPreSkip;
    uint32_t input_rate_ = kSampleRate;
    uint32_t serial_ = 0;
    uint32_t sequence_ = 0;
    bool header_sent_ = false;
    bool stream_open_ = false;    // audio pages went out and no end-of-stream page closed them
    uint8_t channels_ = 2;        // as configured (the OpusHead count for 1 or 2)
    uint8_t input_stride_ = 2;    // samples per input frame
    uint8_t stream_channels_ = 2; // what libopus encodes: 1 or 2
};

} // namespace zorvi::audio
