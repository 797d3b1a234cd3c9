/*
 * Builds the two tables that turn an encoder or output id from a profile into code that makes it,
 * and holds the checks and texts for refusing an output that does not fit the running encoder. The
 * make function of an output row calls back into these helpers: it compares the entry's codec and
 * content type with the running encoder, then looks that encoder up in the encoder table if the
 * output is live. The output side thus depends on the encoder table, never the reverse, so
 * building either on first use cannot loop.
 */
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

#include "platform/text/trim.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace zorvi::audio {

namespace {

Result<std::unique_ptr<BroadcastEncoder>> refuse_aac(const records::json::JsonValue &) {
    return fail(std::string(kAacRefusal));
}

// Known, and always refused with its own text.
EncoderKind refused_kind(std::string_view id, MakeEncoder refuse) {
    // The row has no settings or secrets keys; setting make lets a lookup reach the specific
    // refusal text.
    EncoderKind row = known_kind<EncoderKind>(id, kEncoded);
    row.make = refuse;
    return row;
}

} // namespace

std::string codec_refusal(std::string_view own, std::string_view running) {
    return fmt::format("Output codec {} differs from the running encoder {}", own, running);
}

std::string content_type_refusal(std::string_view content_type, std::string_view running) {
    return fmt::format("Output content type {} differs from the running encoder {}", content_type,
                       running);
}

std::string one_file_refusal(std::string_view label, std::string_view running) {
    return fmt::format("Output {} cannot stream the {} encoder: it writes one file at stop", label,
                       running);
}

// For example " Audio/MPEG ; x=1" is cut at the semicolon, trimmed to "Audio/MPEG" and gives
// "mp3".
std::optional<std::string_view> codec_of_content_type(std::string_view content_type) {
    struct Named {
        std::string_view type;
        std::string_view codec;
    };
    static constexpr Named kNamed[] = {
        {"audio/mpeg", "mp3"},       {"audio/mp3", "mp3"},   {"audio/mpeg3", "mp3"},
        {"audio/x-mpeg", "mp3"},     {"audio/ogg", "opus"},  {"audio/opus", "opus"},
        {"application/ogg", "opus"}, {"audio/flac", "flac"}, {"audio/x-flac", "flac"},
        {"audio/wav", "wav"},        {"audio/x-wav", "wav"}, {"audio/wave", "wav"},
        {"audio/vnd.wave", "wav"},   {"audio/aac", "aac"},   {"audio/aacp", "aac"},
    };
    // Media types compare without case; parameters (";codecs=…") do not change the codec.
    std::string_view bare =
        platform::text::trim_ascii(content_type.substr(0, content_type.find(';')));
    for (const auto &named : kNamed) {
        // Equal sizes are required first: std::equal below takes no end for the table's text and
        // would read past a shorter one.
        if (named.type.size() != bare.size())
            continue;
        if (std::equal(bare.begin(), bare.end(), named.type.begin(), [](char a, char b) {
                // Only the input is lowered, so table entries must be in lower case. The cast
                // keeps bytes above 127 from reaching tolower as negative values, which is
                // undefined.
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            return named.codec;
    }
    // With no codec named, output_kind skips the content type check instead of refusing the
    // output.
    return std::nullopt;
}

bool writes_one_file_at_stop(std::string_view encoder) {
    // An unknown encoder name finds no row and counts as false.
    const EncoderKind *row = encoder_registry().find(encoder);
    return row && row->one_file_at_stop;
}

const EncoderRegistry &encoder_registry() {
    // These ids are compared as text with the codecs in kNamed, so the spellings must agree.
    static const EncoderRegistry registry({
        encoder_kind<PassthroughKind>("passthrough", kPcm),
        encoder_kind<Mp3Kind>("mp3", kEncoded),
        encoder_kind<OpusKind>("opus", kEncoded),
        encoder_kind<FlacKind>("flac", kEncoded, kOneFileAtStop),
        encoder_kind<WavKind>("wav", kEncoded, kOneFileAtStop),
        refused_kind("aac", refuse_aac),
    });
    return registry;
}

const OutputRegistry &output_registry() {
    // With "flac" running, "hls" is refused as live, while "file" passes that check and can take
    // the recording at stop.
    static const OutputRegistry registry({
        output_kind<IcecastKind, kLiveStream>("icecast", kEncoded),
        output_kind<ShoutcastKind, kLiveStream>("shoutcast", kEncoded),
        output_kind<SrtKind, kLiveStream>("srt", kEncoded),
        output_kind<RtpKind, kLiveStream>("rtp", kEncoded),
        output_kind<HlsKind, kLiveStream>("hls", kEncoded),
        output_kind<FileRecorderKind>("file", kEncoded),
        output_kind<WavRecorderKind>("wav_recorder", kPcm),
        output_kind<FlacRecorderKind>("flac_recorder", kPcm),
        output_kind<LocalDeviceKind>("local_device", kPcm),
    });
    return registry;
}

} // namespace zorvi::audio
