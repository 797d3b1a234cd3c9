#pragma once
// Sends the encoded stream as RTP over UDP to one address, framed so that a standard receiver
// decodes it: payload type 14 carries whole MPEG audio frames behind the 4-byte MPEG audio
// header (RFC 2250), payload type 111 one Opus packet per payload taken out of the encoder's Ogg
// pages (RFC 7587). Other payload types get the bytes as they come, cut into payloads of at most
// 1460 bytes behind the 12-byte header.
#include "audio/broadcast_pipeline/broadcast_output.hpp"
#include "audio/encoders/opus/ogg_page.hpp"
#include "audio/outputs/rtp/mpeg_audio_framer.hpp"

#include <cstdint>
#include <string>
#include <vector>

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
    // RTP has no stream header: what the worker keeps as one is only audio from the stream's
    // start, which must not be played again after a reconnect.
    bool resumes_after_restart() const override { return true; }

    uint16_t sequence() const { return sequence_; }
    uint32_t timestamp() const;
    uint32_t ssrc() const { return s_.ssrc; }

private:
    uint32_t increment(size_t piece) const;
    // One datagram: the RTP header, the MPEG audio header when given, the payload.
    Result<void> send(std::span<const uint8_t> payload, uint32_t timestamp, bool marker,
                      const uint16_t *fragment_offset);
    Result<void> write_mpeg(std::span<const uint8_t> bytes);
    Result<void> write_opus(std::span<const uint8_t> bytes);
    Result<void> write_cut(std::span<const uint8_t> bytes);

    RtpSettings s_;
    std::string id_;
    int fd_ = -1;
    uint32_t timestamp_ = 0;
    uint16_t sequence_ = 0;
    bool talkspurt_ = true; // the next Opus packet is the first since the start
    MpegAudioFramer mpeg_{kRtpMaxPayload};
    OggPacketReader ogg_;
    std::vector<std::vector<uint8_t>> opus_packets_;
};

} // namespace zorvi::audio
