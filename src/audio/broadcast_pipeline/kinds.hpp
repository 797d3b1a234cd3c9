#pragma once
// The encoder and output kinds a profile may name. A kind lives in its own folder and reads its
// own settings record from the flat stored form of its profile entry (the keys of
// records::BroadcastEncoderCfg / BroadcastOutputCfg); one row in kinds.cpp makes it known.
// Both registries are built on first use and never change, so they are read without a lock.
//
// A built kind K provides:
//   using Fields = …;          a declared record whose keys are the flat keys it reads
//                              (encoders without settings may leave it out)
//   static constexpr std::array<std::string_view, N> secrets{…};   the Fields keys that hold
//                              secrets (outputs; a test checks every secret-like key is listed)
//   static Settings read(const Fields &, const OutputContext &);  defaults filled in
//                              (encoders: read(const Fields &))
//   static std::unique_ptr<BroadcastOutput / BroadcastEncoder> make(Settings);
//                              (outputs may return a Result to fail the build)
//   static std::vector<std::string> used_secrets(const Settings &);   optional (outputs):
//                              secret texts the output uses beyond the listed keys' values
//   static std::optional<std::string> own_codec(const Fields &);   optional (outputs): the
//                              codec the entry asks for; an output whose codec is not the
//                              running encoder's is refused instead of built
//   static std::optional<std::string> own_content_type(const Fields &);   optional (outputs):
//                              the content type the entry announces; refused the same way
//                              when it names another codec than the running encoder's
//   static constexpr std::string_view codec = "…";   optional (outputs): the one codec the
//                              kind can carry, whatever its entry says
//
// An output row made with kLiveStream streams while on air, so it is refused (after the
// entry's own codec and content type) on an encoder whose row says kOneFileAtStop.
#include "audio/broadcast_pipeline/broadcast_encoder.hpp"
#include "audio/broadcast_pipeline/broadcast_output.hpp"
#include "audio/broadcast_pipeline/path_reservation.hpp"
#include "platform/audio_host/audio_host.hpp"
#include "platform/error.hpp"
#include "platform/kind_registry.hpp"
#include "records/broadcast_cfg.hpp"

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::db {
class StationStore;
}

namespace zorvi::audio {

// What an output's settings may take from outside its own entry.
struct OutputContext {
    const records::BroadcastEncoderCfg &encoder; // the profile's encoder settings
    // The encoder whose packets the output will carry (none: the profile's encoder).
    std::optional<std::string_view> running_encoder;
    uint32_t sample_rate; // the engine's output rate
    // Station settings some defaults come from; none (or closed) means every such default
    // takes its shipped value.
    const db::StationStore *store = nullptr;
    // Recorder paths already handed out in this pipeline (none: only the disk decides).
    PathReservation *reserved_paths = nullptr;
    // The engine's audio host, for outputs that open a device of their own (none: no device
    // can be found).
    std::shared_ptr<platform::audio_host::Host> host = nullptr;
    // How refusal texts name the output.
    std::string_view label = {};
};

// The name of the encoder an output of this context carries.
inline std::string_view running_encoder_of(const OutputContext &ctx) {
    return ctx.running_encoder ? *ctx.running_encoder : std::string_view(ctx.encoder.encoder_type);
}

// "Output codec {own} differs from the running encoder {running}".
std::string codec_refusal(std::string_view own, std::string_view running);
// "Output content type {content_type} differs from the running encoder {running}".
std::string content_type_refusal(std::string_view content_type, std::string_view running);
// "Output {label} cannot stream the {running} encoder: it writes one file at stop".
std::string one_file_refusal(std::string_view label, std::string_view running);

// The encoder a content type names ("audio/mpeg" → "mp3", "audio/ogg" → "opus", …; case and
// parameters ignored), or none for a type that names no codec this build knows.
std::optional<std::string_view> codec_of_content_type(std::string_view content_type);
// Whether the encoder of that name hands out its whole recording as one file at stop.
bool writes_one_file_at_stop(std::string_view encoder);

// A built output and the secret texts it uses that are not the values of its kind's keys (a
// default filled in, a trimmed form). A refused output has no object, only the reason.
struct MadeOutput {
    std::unique_ptr<BroadcastOutput> output;
    std::vector<std::string> secrets;
    std::optional<std::string> refusal;
};

using MakeOutput = Result<MadeOutput> (*)(const records::json::JsonValue &flat,
                                          const OutputContext &ctx);
using MakeEncoder =
    Result<std::unique_ptr<BroadcastEncoder>> (*)(const records::json::JsonValue &flat);

struct OutputKind : platform::KindRow<MakeOutput> {
    // Streams to listeners while on air (it has no use for bytes that come only at stop).
    bool live = false;
};
struct EncoderKind : platform::KindRow<MakeEncoder> {
    // Hands out nothing while running and the whole recording as one file at stop.
    bool one_file_at_stop = false;
};
using OutputRegistry = platform::KindRegistry<OutputKind>;
using EncoderRegistry = platform::KindRegistry<EncoderKind>;

inline constexpr std::string_view kAacRefusal =
    "AAC encoding is unavailable due to licensing restrictions. Please use MP3 or Opus instead.";

inline constexpr bool kEncoded = true;
inline constexpr bool kPcm = false;
inline constexpr bool kLiveStream = true;
inline constexpr bool kOneFileAtStop = true;

const OutputRegistry &output_registry();
const EncoderRegistry &encoder_registry();

// The keys a settings record reads, in declaration order.
template <records::json::DeclaredRecord Fields> std::vector<std::string_view> settings_keys() {
    using Codec = records::json::JsonCodec<Fields>;
    std::vector<std::string_view> keys;
    for (std::size_t i = 0; i < Codec::N; ++i)
        keys.push_back(Codec::key_of(static_cast<int>(i)));
    return keys;
}

template <class K, bool Live = false> OutputKind output_kind(std::string_view id, bool encoded) {
    using Fields = typename K::Fields;
    OutputKind row;
    row.id = id;
    row.make = [](const records::json::JsonValue &flat,
                  const OutputContext &ctx) -> Result<MadeOutput> {
        auto fields = records::json::read_json_value<Fields>(flat);
        if (!fields)
            return std::unexpected(fields.error());
        MadeOutput made;
        const std::string_view running = running_encoder_of(ctx);
        // What the entry asks for first, then what the kind itself can carry.
        if constexpr (requires { K::own_codec(*fields); }) {
            if (auto own = K::own_codec(*fields); own && *own != running) {
                made.refusal = codec_refusal(*own, running);
                return made;
            }
        }
        if constexpr (requires { K::own_content_type(*fields); }) {
            if (auto type = K::own_content_type(*fields)) {
                if (auto named = codec_of_content_type(*type); named && *named != running) {
                    made.refusal = content_type_refusal(*type, running);
                    return made;
                }
            }
        }
        if constexpr (Live) {
            if (writes_one_file_at_stop(running)) {
                made.refusal = one_file_refusal(ctx.label, running);
                return made;
            }
        }
        if constexpr (requires { K::codec; }) {
            if (K::codec != running) {
                made.refusal = codec_refusal(K::codec, running);
                return made;
            }
        }
        auto settings = K::read(*fields, ctx);
        if constexpr (requires { K::used_secrets(settings); })
            made.secrets = K::used_secrets(settings);
        Result<std::unique_ptr<BroadcastOutput>> output = K::make(std::move(settings));
        if (!output)
            return std::unexpected(output.error());
        made.output = std::move(*output);
        return made;
    };
    row.settings = settings_keys<Fields>();
    row.secrets.assign(std::begin(K::secrets), std::end(K::secrets));
    row.encoded = encoded;
    row.live = Live;
    return row;
}

template <class K>
EncoderKind encoder_kind(std::string_view id, bool encoded, bool one_file_at_stop = false) {
    EncoderKind row;
    row.id = id;
    if constexpr (requires { typename K::Fields; }) {
        using Fields = typename K::Fields;
        row.make =
            [](const records::json::JsonValue &flat) -> Result<std::unique_ptr<BroadcastEncoder>> {
            auto fields = records::json::read_json_value<Fields>(flat);
            if (!fields)
                return std::unexpected(fields.error());
            return K::make(K::read(*fields));
        };
        row.settings = settings_keys<Fields>();
    } else {
        row.make =
            [](const records::json::JsonValue &) -> Result<std::unique_ptr<BroadcastEncoder>> {
            return K::make();
        };
    }
    row.encoded = encoded;
    row.one_file_at_stop = one_file_at_stop;
    return row;
}

// A kind known by id whose code is not in this build: refused like an unknown one.
template <class Row> Row known_kind(std::string_view id, bool encoded) {
    Row row;
    row.id = id;
    row.encoded = encoded;
    return row;
}

} // namespace zorvi::audio
