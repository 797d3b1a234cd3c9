#pragma once
// A whole WAV file of the broadcast, handed out when it stops. The samples are converted as
// they come and kept in an unnamed spill file, not in memory. The file's 32-bit size fields
// never wrap: audio past what they can count is not kept, and the file stays valid.
#include "audio/broadcast_pipeline/broadcast_encoder.hpp"
#include "audio/encoders/wav/wav_writer.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace zorvi::audio {

class WavEncoder final : public BroadcastEncoder {
public:
    // 32 gives 32-bit float samples, anything else 16-bit integers. `size_field_max` is
    // lowered only by tests.
    explicit WavEncoder(uint16_t bits_per_sample, uint64_t size_field_max = kWavSizeFieldMax);

    std::string_view name() const override { return "wav"; }
    void configure(uint32_t sample_rate, uint8_t channels) override;
    // Keeps the samples; never returns bytes.
    std::vector<uint8_t> encode(std::span<const float> samples) override;
    std::vector<uint8_t> flush() override;
    void flush_into(const TailSink &sink) override;

    uint16_t bits_per_sample() const { return bits_per_sample_; }

private:
    bool open_writer();
    void reset();

    uint16_t bits_per_sample_;
    uint64_t size_field_max_;
    uint32_t sample_rate_ = 48000;
    uint8_t channels_ = 2;
    std::optional<WavWriter> writer_;
    bool keeping_ = true;      // false once the limit, a write failure or no writer ended keeping
    std::vector<int16_t> pcm_; // conversion scratch
};

} // namespace zorvi::audio
