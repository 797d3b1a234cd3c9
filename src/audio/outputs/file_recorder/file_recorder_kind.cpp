/*
 * Turns the profile's file settings into an expanded path, then builds the output that writes to
 * it.
 */
#include "audio/outputs/file_recorder/file_recorder_kind.hpp"

#include "audio/broadcast_pipeline/output_factory.hpp"

namespace zorvi::audio {

// `folder` only views the string inside `f`, which outlives the call; without output_dir it stays
// empty rather than becoming an empty string.
std::filesystem::path FileRecorderKind::read(const FileRecorderFields &f,
                                             const OutputContext &ctx) {
    std::optional<std::string_view> folder;
    if (f.output_dir)
        folder = *f.output_dir;
    return expand_file_name_template(folder, f.file_path.value_or("broadcast.mp3"), "broadcast",
                                     "mp3", ctx.reserved_paths);
}

std::unique_ptr<BroadcastOutput> FileRecorderKind::make(std::filesystem::path path) {
    return std::make_unique<FileRecorderOutput>(std::move(path));
}

} // namespace zorvi::audio
