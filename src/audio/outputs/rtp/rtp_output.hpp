#pragma once
// Sends the encoded stream as RTP over UDP to one address: each packet is cut into payloads of
// at most 1460 bytes behind a 12-byte header (plus the 4-byte MPEG audio header for payload
// type 14). No framing of its own: pieces are cut without regard to frame boundaries.
#include "audio/broadcast_pipeline/broadcast_output.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace zorvi::audio {

inline constexpr size_t kRtpMaxPayload = 1460;
inline constexpr uint8_t kRtpMpegAudio = 14;
inline constexpr uint8_t kRtpOpus = 111;

struct RtpSettings {
    std::string host = "127.0.0.1";
    uint32_t ssrc = 0;
    uint32_t clock_rate = 90000;
    uint32_t bitrate_kbps = 128;
    uint16_t port = 5004;
    uint8_t payload_type = kRtpMpegAudio;
};

class RtpOutput final : public BroadcastOutput {
public:
    explicit RtpOutput(RtpSettings settings);
    ~RtpOutput() override;
    RtpOutput(const RtpOutput &) = delete;
    RtpOutput &operator=(const RtpOutput &) = delete;

    std::string_view output_id() const override { return id_; }
    Result<void> start() override;
    Result<void> write_encoded(std::span<const uint8_t> bytes) override;
    void stop() override;

    uint16_t sequence() const { return sequence_; }
    uint32_t timestamp() const { return timestamp_; }
    uint32_t ssrc() const { return s_.ssrc; }

private:
    uint32_t increment(size_t piece) const;

    RtpSettings s_;
    std::string id_;
    int fd_ = -1;
    uint32_t timestamp_ = 0;
    uint16_t sequence_ = 0;
    std::array<uint8_t, 16 + kRtpMaxPayload> packet_{};
};

} // namespace zorvi::audio
