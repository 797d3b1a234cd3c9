#pragma once
// The SRT output as a kind: the keys it reads from its profile entry and the defaults it fills
// in.
#include "audio/broadcast_pipeline/kinds.hpp"
#include "audio/outputs/srt/srt_output.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::audio {

struct SrtFields {
    std::optional<std::string> srt_mode;
    std::optional<std::string> srt_host;
    std::optional<std::uint16_t> srt_port;
    std::optional<std::string> srt_passphrase;
    std::optional<std::uint32_t> srt_latency_ms;

    static constexpr auto json_record() {
        namespace j = records::json;
        using F = SrtFields;
        return j::record<F>("struct SrtFields", j::field("srt_mode", &F::srt_mode),
                            j::field("srt_host", &F::srt_host), j::field("srt_port", &F::srt_port),
                            j::field("srt_passphrase", &F::srt_passphrase),
                            j::field("srt_latency_ms", &F::srt_latency_ms));
    }
};

struct SrtKind {
    using Fields = SrtFields;
    static constexpr std::array<std::string_view, 1> secrets{"srt_passphrase"};

    // Caller only for a mode of exactly "caller"; anything else listens.
    static SrtSettings read(const SrtFields &f, const OutputContext &ctx);
    static std::unique_ptr<BroadcastOutput> make(SrtSettings s);
};

} // namespace zorvi::audio
