#pragma once
// The FLAC recorder as a kind: the keys it reads from its profile entry and the defaults it
// fills in. Its depth is the profile encoder's bits_per_sample as stored.
#include "audio/broadcast_pipeline/kinds.hpp"
#include "audio/outputs/flac_recorder/flac_recorder_output.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::audio {

struct FlacRecorderFields {
    std::optional<std::string> file_path;
    std::optional<std::string> output_dir;

    static constexpr auto json_record() {
        namespace j = records::json;
        using F = FlacRecorderFields;
        return j::record<F>("struct FlacRecorderFields", j::field("file_path", &F::file_path),
                            j::field("output_dir", &F::output_dir));
    }
};

struct FlacRecorderSettings {
    std::filesystem::path path;
    uint32_t sample_rate = 48000;
    uint32_t bits_per_sample = 16;
};

struct FlacRecorderKind {
    using Fields = FlacRecorderFields;
    static constexpr std::array<std::string_view, 0> secrets{};

    static FlacRecorderSettings read(const FlacRecorderFields &f, const OutputContext &ctx);
    static std::unique_ptr<BroadcastOutput> make(FlacRecorderSettings s);
};

} // namespace zorvi::audio
