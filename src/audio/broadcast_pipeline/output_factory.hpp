#pragma once
// Turns a broadcast profile into a ready, not yet running pipeline: one encoder, one output per
// enabled destination with its missing settings filled in. Kinds this build lacks are refused
// with the same texts as unknown ones.
#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"
#include "audio/outputs/icecast/icecast_output.hpp"
#include "records/broadcast_cfg.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::audio {

inline constexpr std::string_view kAacRefusal =
    "AAC encoding is unavailable due to licensing restrictions. Please use MP3 or Opus instead.";
inline constexpr std::string_view kNoOutputsEnabled =
    "No broadcast outputs are enabled. Please configure and enable at least one broadcast output "
    "in Broadcast Settings.";

Result<std::unique_ptr<BroadcastEncoder>> make_encoder(const records::BroadcastEncoderCfg &cfg);

// The settings an Icecast output gets from its record; `running_encoder`, when given, is the
// name of the encoder whose packets the output will carry (an output added on air), and then
// decides the content-type default in place of `codec`.
IcecastSettings icecast_settings_for(const records::BroadcastOutputCfg &out,
                                     const records::BroadcastCfg &cfg,
                                     std::optional<std::string_view> running_encoder);

Result<void> build_output(BroadcastPipeline &pipeline, const records::BroadcastOutputCfg &out,
                          const records::BroadcastCfg &cfg, uint32_t sample_rate,
                          std::optional<std::string_view> running_encoder = std::nullopt);

Result<std::unique_ptr<BroadcastPipeline>> validate_broadcast_cfg(const records::BroadcastCfg &cfg,
                                                                  uint32_t sample_rate);

// A recorder's file path: placeholders expanded in the name, and a free name found when
// something exists at the first choice.
std::filesystem::path expand_file_name_template(std::optional<std::string_view> folder,
                                                std::string_view file_name,
                                                std::string_view default_stem,
                                                std::string_view default_ext);

} // namespace zorvi::audio
