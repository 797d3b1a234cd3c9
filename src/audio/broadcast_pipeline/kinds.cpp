#include "audio/broadcast_pipeline/kinds.hpp"

#include "audio/encoders/mp3/mp3_kind.hpp"
#include "audio/encoders/passthrough/passthrough_kind.hpp"
#include "audio/outputs/icecast/icecast_kind.hpp"
#include "audio/outputs/srt/srt_kind.hpp"

namespace zorvi::audio {

namespace {

Result<std::unique_ptr<BroadcastEncoder>> refuse_aac(const records::json::JsonValue &) {
    return fail(std::string(kAacRefusal));
}

// Known, and always refused with its own text.
EncoderKind refused_kind(std::string_view id, MakeEncoder refuse) {
    EncoderKind row = known_kind<EncoderKind>(id, kEncoded);
    row.make = refuse;
    return row;
}

} // namespace

const EncoderRegistry &encoder_registry() {
    static const EncoderRegistry registry({
        encoder_kind<PassthroughKind>("passthrough", kPcm),
        encoder_kind<Mp3Kind>("mp3", kEncoded),
        known_kind<EncoderKind>("opus", kEncoded),
        known_kind<EncoderKind>("flac", kEncoded),
        known_kind<EncoderKind>("wav", kEncoded),
        refused_kind("aac", refuse_aac),
    });
    return registry;
}

const OutputRegistry &output_registry() {
    static const OutputRegistry registry({
        output_kind<IcecastKind>("icecast", kEncoded),
        known_kind<OutputKind>("shoutcast", kEncoded),
        output_kind<SrtKind>("srt", kEncoded),
        known_kind<OutputKind>("rtp", kEncoded),
        known_kind<OutputKind>("hls", kEncoded),
        known_kind<OutputKind>("file", kEncoded),
        known_kind<OutputKind>("wav_recorder", kPcm),
        known_kind<OutputKind>("flac_recorder", kPcm),
        known_kind<OutputKind>("local_device", kPcm),
    });
    return registry;
}

} // namespace zorvi::audio
