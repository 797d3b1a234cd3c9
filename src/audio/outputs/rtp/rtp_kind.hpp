#pragma once
// The RTP output as a kind: the keys it reads from its profile entry and the defaults it fills
// in. Each built output gets an SSRC of its own from the kernel's generator.
#include "audio/broadcast_pipeline/kinds.hpp"
#include "audio/outputs/rtp/rtp_output.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::audio {

struct RtpFields {
    std::optional<std::string> rtp_host;
    std::optional<std::uint16_t> rtp_port;
    std::optional<std::uint8_t> rtp_payload_type;
    std::optional<std::uint32_t> stream_bitrate_kbps;

    static constexpr auto json_record() {
        namespace j = records::json;
        using F = RtpFields;
        return j::record<F>("struct RtpFields", j::field("rtp_host", &F::rtp_host),
                            j::field("rtp_port", &F::rtp_port),
                            j::field("rtp_payload_type", &F::rtp_payload_type),
                            j::field("stream_bitrate_kbps", &F::stream_bitrate_kbps));
    }
};

struct RtpKind {
    using Fields = RtpFields;
    static constexpr std::array<std::string_view, 0> secrets{};

    // The SSRC is left for make to draw.
    static RtpSettings read(const RtpFields &f, const OutputContext &ctx);
    // Fails when no random SSRC can be had (never a predictable one).
    static Result<std::unique_ptr<BroadcastOutput>> make(RtpSettings s);
};

} // namespace zorvi::audio
