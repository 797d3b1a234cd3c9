#pragma once
// A whole FLAC stream of the broadcast, handed out when it stops. libFLAC (through the one
// frame encoder the FLAC recorder uses too) encodes block by block as the samples come and its
// frames wait in an unnamed spill file; at the end the file is "fLaC", one STREAMINFO block
// (the last) completed for the finished stream, then the frames. Any FLAC failure loses the
// broadcast's file, with a log line.
#include "audio/broadcast_pipeline/broadcast_encoder.hpp"
#include "audio/encoders/flac/flac_frame_encoder.hpp"
#include "audio/encoders/spill_file.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zorvi::audio {

class FlacEncoder final : public BroadcastEncoder {
public:
    // 24 gives 24-bit samples, anything else 16.
    explicit FlacEncoder(uint32_t bits_per_sample);
    ~FlacEncoder() override;
    FlacEncoder(const FlacEncoder &) = delete;
    FlacEncoder &operator=(const FlacEncoder &) = delete;

    std::string_view name() const override { return "flac"; }
    void configure(uint32_t sample_rate, uint8_t channels) override;
    // Feeds libFLAC; never returns bytes.
    std::vector<uint8_t> encode(std::span<const float> samples) override;
    std::vector<uint8_t> flush() override;
    void flush_into(const TailSink &sink) override;

    uint32_t bits_per_sample() const { return bits_per_sample_; }

private:
    bool start();
    void reset();
    void on_frame(std::span<const uint8_t> bytes);

    uint32_t bits_per_sample_;
    uint32_t sample_rate_ = 48000;
    uint8_t channels_ = 2;
    std::unique_ptr<FlacFrameEncoder> flac_;
    std::optional<SpillFile> frames_;
    bool failed_ = false;      // the broadcast's file is lost
    std::vector<int32_t> pcm_; // a partial frame carried over, then the conversion
};

} // namespace zorvi::audio
