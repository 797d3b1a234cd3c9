#pragma once
// The WAV recorder as a kind: the keys it reads from its profile entry and the defaults it
// fills in. It takes the engine's blocks, so its rate is the engine's.
#include "audio/broadcast_pipeline/kinds.hpp"
#include "audio/outputs/wav_recorder/wav_recorder_output.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::audio {

struct WavRecorderFields {
    std::optional<std::string> file_path;
    std::optional<std::string> output_dir;
    std::optional<std::uint16_t> wav_bit_depth;

    static constexpr auto json_record() {
        namespace j = records::json;
        using F = WavRecorderFields;
        return j::record<F>("struct WavRecorderFields", j::field("file_path", &F::file_path),
                            j::field("output_dir", &F::output_dir),
                            j::field("wav_bit_depth", &F::wav_bit_depth));
    }
};

struct WavRecorderSettings {
    std::filesystem::path path;
    uint32_t sample_rate = 48000;
    uint16_t bit_depth = 16;
};

struct WavRecorderKind {
    using Fields = WavRecorderFields;
    static constexpr std::array<std::string_view, 0> secrets{};

    // The path, expanded from the template and reserved in the pipeline being built.
    static WavRecorderSettings read(const WavRecorderFields &f, const OutputContext &ctx);
    static std::unique_ptr<BroadcastOutput> make(WavRecorderSettings s);
};

} // namespace zorvi::audio
