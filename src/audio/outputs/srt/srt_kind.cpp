/*
 * Turns the optional profile fields into complete settings and builds the output from them.
 */
#include "audio/outputs/srt/srt_kind.hpp"

namespace zorvi::audio {

SrtSettings SrtKind::read(const SrtFields &f, const OutputContext &) {
    SrtSettings s;
    s.mode = f.srt_mode && *f.srt_mode == "caller" ? SrtMode::Caller : SrtMode::Listener;
    // Defaults replace absent fields; an empty host or a port of 0 is kept as given.
    s.host = f.srt_host.value_or("127.0.0.1");
    s.port = f.srt_port.value_or(9000);
    s.latency_ms = f.srt_latency_ms.value_or(120);
    s.passphrase = f.srt_passphrase.value_or("");
    return s;
}

std::unique_ptr<BroadcastOutput> SrtKind::make(SrtSettings s) {
    return std::make_unique<SrtOutput>(std::move(s));
}

} // namespace zorvi::audio
