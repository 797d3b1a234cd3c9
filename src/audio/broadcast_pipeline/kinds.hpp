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
};

// The name of the encoder an output of this context carries.
inline std::string_view running_encoder_of(const OutputContext &ctx) {
    return ctx.running_encoder ? *ctx.running_encoder : std::string_view(ctx.encoder.encoder_type);
}

// "Output codec {own} differs from the running encoder {running}".
std::string codec_refusal(std::string_view own, std::string_view running);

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

using OutputKind = platform::KindRow<MakeOutput>;
using EncoderKind = platform::KindRow<MakeEncoder>;
using OutputRegistry = platform::KindRegistry<OutputKind>;
using EncoderRegistry = platform::KindRegistry<EncoderKind>;

inline constexpr std::string_view kAacRefusal =
    "AAC encoding is unavailable due to licensing restrictions. Please use MP3 or Opus instead.";

inline constexpr bool kEncoded = true;
inline constexpr bool kPcm = false;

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

template <class K> OutputKind output_kind(std::string_view id, bool encoded) {
    using Fields = typename K::Fields;
    OutputKind row;
    row.id = id;
    row.make = [](const records::json::JsonValue &flat,
                  const OutputContext &ctx) -> Result<MadeOutput> {
        auto fields = records::json::read_json_value<Fields>(flat);
        if (!fields)
            return std::unexpected(fields.error());
        MadeOutput made;
        if constexpr (requires { K::own_codec(*fields); }) {
            const std::string_view running = running_encoder_of(ctx);
            if (auto own = K::own_codec(*fields); own && *own != running) {
                made.refusal = codec_refusal(*own, running);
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
    return row;
}

template <class K> EncoderKind encoder_kind(std::string_view id, bool encoded) {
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
