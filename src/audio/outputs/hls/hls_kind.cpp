/*
 * Turns the optional keys of a profile entry into complete HLS settings and builds the output from
 * them; the bitrate falls back to the context's encoder, the other keys to fixed defaults.
 */
#include "audio/outputs/hls/hls_kind.hpp"

namespace zorvi::audio {

HlsSettings HlsKind::read(const HlsFields &f, const OutputContext &ctx) {
    HlsSettings s;
    s.folder = f.output_dir.value_or("hls_output");
    s.base_url = f.base_url.value_or("");
    s.extension = f.file_extension.value_or("mp3");
    s.segment_secs = f.segment_secs.value_or(6);
    s.max_segments = f.max_segments.value_or(5);
    s.bitrate_kbps = f.stream_bitrate_kbps.value_or(ctx.encoder.bitrate_kbps);
    return s;
}

std::unique_ptr<BroadcastOutput> HlsKind::make(HlsSettings s) {
    return std::make_unique<HlsOutput>(std::move(s));
}

} // namespace zorvi::audio
