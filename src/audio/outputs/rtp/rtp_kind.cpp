/*
 * Turns a profile entry into RTP settings, with loopback, port 5004, MPEG audio and the encoder's
 * bitrate for absent keys, then draws the SSRC just before the output is built.
 */
#include "audio/outputs/rtp/rtp_kind.hpp"

#include "platform/ids.hpp"

#include <fmt/format.h>

namespace zorvi::audio {

RtpSettings RtpKind::read(const RtpFields &f, const OutputContext &ctx) {
    RtpSettings s;
    s.host = f.rtp_host.value_or("127.0.0.1");
    s.port = f.rtp_port.value_or(5004);
    s.payload_type = f.rtp_payload_type.value_or(kRtpMpegAudio);
    s.bitrate_kbps = f.stream_bitrate_kbps.value_or(ctx.encoder.bitrate_kbps);
    // RtpOutput uses this rate only for payloads cut by byte count.
    s.clock_rate = running_encoder_of(ctx) == "opus" ? 48000 : 90000;
    return s;
}

Result<std::unique_ptr<BroadcastOutput>> RtpKind::make(RtpSettings s) {
    if (auto drawn = platform::fill_random(&s.ssrc, sizeof s.ssrc); !drawn)
        return fail(fmt::format("cannot draw an RTP SSRC: {}", drawn.error().text()));
    return std::make_unique<RtpOutput>(std::move(s));
}

} // namespace zorvi::audio
