#pragma once
// Turns a broadcast profile into a ready, not yet running pipeline: one encoder, one output per
// enabled destination, each made by its kind's row (kinds.hpp) from its own settings. Kinds
// this build lacks are refused with the same texts as unknown ones.
#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"
#include "audio/broadcast_pipeline/kinds.hpp"
#include "records/broadcast_cfg.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::audio {

inline constexpr std::string_view kNoOutputsEnabled =
    "No broadcast outputs are enabled. Please configure and enable at least one broadcast output "
    "in Broadcast Settings.";

Result<std::unique_ptr<BroadcastEncoder>> make_encoder(const records::BroadcastEncoderCfg &cfg);

// The texts an encoded output's worker redacts from its errors: the non-empty values of its
// kind's secret keys in the output's flat entry.
std::vector<std::optional<std::string>> secrets_of(const OutputKind &kind,
                                                   const records::json::JsonValue &flat);

// Those and the texts the built output says it also uses (MadeOutput::secrets), each once.
std::vector<std::optional<std::string>> output_secrets(const OutputKind &kind,
                                                       const records::json::JsonValue &flat,
                                                       std::vector<std::string> used);

// What the factory takes from the engine.
struct FactoryContext {
    uint32_t sample_rate = 48000; // the engine's output rate
    // The name of the encoder whose packets the output will carry (an output added on air;
    // none: the profile's encoder).
    std::optional<std::string_view> running_encoder = std::nullopt;
    // Where station-wide defaults are read.
    const db::StationStore *store = nullptr;
    // The engine's audio host (the local device output opens its stream there).
    std::shared_ptr<platform::audio_host::Host> host = nullptr;
};

// An output whose own codec or content type is not the running encoder's, or a live stream
// on an encoder that writes one file at stop, is registered "failed" with the reason, not
// started; the others go on air as usual.
struct BuiltOutput {
    std::optional<std::string> refusal;
};

Result<BuiltOutput> build_output(BroadcastPipeline &pipeline,
                                 const records::BroadcastOutputCfg &out,
                                 const records::BroadcastCfg &cfg, const FactoryContext &ctx);

Result<std::unique_ptr<BroadcastPipeline>> validate_broadcast_cfg(const records::BroadcastCfg &cfg,
                                                                  const FactoryContext &ctx);

// A recorder's file path: placeholders expanded in the name, and a free name found when
// something exists at the first choice. With `reserved`, its paths count as taken too and the
// path returned is added to it.
std::filesystem::path expand_file_name_template(std::optional<std::string_view> folder,
                                                std::string_view file_name,
                                                std::string_view default_stem,
                                                std::string_view default_ext,
                                                PathReservation *reserved = nullptr);

} // namespace zorvi::audio
