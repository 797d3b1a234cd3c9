#include "audio/broadcast_pipeline/kinds.hpp"

#include "audio/encoders/flac/flac_kind.hpp"
#include "audio/encoders/mp3/mp3_kind.hpp"
#include "audio/encoders/opus/opus_kind.hpp"
#include "audio/encoders/passthrough/passthrough_kind.hpp"
#include "audio/encoders/wav/wav_kind.hpp"
#include "audio/outputs/file_recorder/file_recorder_kind.hpp"
#include "audio/outputs/flac_recorder/flac_recorder_kind.hpp"
#include "audio/outputs/hls/hls_kind.hpp"
#include "audio/outputs/icecast/icecast_kind.hpp"
#include "audio/outputs/local_device/local_device_kind.hpp"
#include "audio/outputs/rtp/rtp_kind.hpp"
#include "audio/outputs/shoutcast/shoutcast_kind.hpp"
#include "audio/outputs/srt/srt_kind.hpp"
#include "audio/outputs/wav_recorder/wav_recorder_kind.hpp"

#include <fmt/format.h>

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

std::string codec_refusal(std::string_view own, std::string_view running) {
    return fmt::format("Output codec {} differs from the running encoder {}", own, running);
}

const EncoderRegistry &encoder_registry() {
    static const EncoderRegistry registry({
        encoder_kind<PassthroughKind>("passthrough", kPcm),
        encoder_kind<Mp3Kind>("mp3", kEncoded),
        encoder_kind<OpusKind>("opus", kEncoded),
        encoder_kind<FlacKind>("flac", kEncoded),
        encoder_kind<WavKind>("wav", kEncoded),
        refused_kind("aac", refuse_aac),
    });
    return registry;
}

const OutputRegistry &output_registry() {
    static const OutputRegistry registry({
        output_kind<IcecastKind>("icecast", kEncoded),
        output_kind<ShoutcastKind>("shoutcast", kEncoded),
        output_kind<SrtKind>("srt", kEncoded),
        output_kind<RtpKind>("rtp", kEncoded),
        output_kind<HlsKind>("hls", kEncoded),
        output_kind<FileRecorderKind>("file", kEncoded),
        output_kind<WavRecorderKind>("wav_recorder", kPcm),
        output_kind<FlacRecorderKind>("flac_recorder", kPcm),
        output_kind<LocalDeviceKind>("local_device", kPcm),
    });
    return registry;
}

} // namespace zorvi::audio
