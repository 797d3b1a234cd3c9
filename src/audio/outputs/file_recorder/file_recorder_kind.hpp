#pragma once
// The file output as a kind: the keys it reads from its profile entry. It carries whatever the
// encoder makes, so nothing of its settings depends on the encoder.
#include "audio/broadcast_pipeline/kinds.hpp"
#include "audio/outputs/file_recorder/file_recorder_output.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::audio {

struct FileRecorderFields {
    std::optional<std::string> file_path;
    std::optional<std::string> output_dir;

    static constexpr auto json_record() {
        namespace j = records::json;
        using F = FileRecorderFields;
        return j::record<F>("struct FileRecorderFields", j::field("file_path", &F::file_path),
                            j::field("output_dir", &F::output_dir));
    }
};

struct FileRecorderKind {
    using Fields = FileRecorderFields;
    static constexpr std::array<std::string_view, 0> secrets{};

    // The path, expanded from the template and reserved in the pipeline being built.
    static std::filesystem::path read(const FileRecorderFields &f, const OutputContext &ctx);
    static std::unique_ptr<BroadcastOutput> make(std::filesystem::path path);
};

} // namespace zorvi::audio
