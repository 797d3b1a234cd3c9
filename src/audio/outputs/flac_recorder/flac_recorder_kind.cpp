/*
 * Gathers the recorder's path, rate and depth from the profile entry and the pipeline context,
 * then hands them to a FlacRecorderOutput.
 */
#include "audio/outputs/flac_recorder/flac_recorder_kind.hpp"

#include "audio/broadcast_pipeline/output_factory.hpp"

namespace zorvi::audio {

FlacRecorderSettings FlacRecorderKind::read(const FlacRecorderFields &f, const OutputContext &ctx) {
    std::optional<std::string_view> folder;
    if (f.output_dir)
        folder = *f.output_dir;
    FlacRecorderSettings s;
    s.path = expand_file_name_template(folder, f.file_path.value_or("recording.flac"), "recording",
                                       "flac", ctx.reserved_paths);
    // Replaces the struct's default of 48000, so the recorder is set to the context's rate.
    s.sample_rate = ctx.sample_rate;
    s.bits_per_sample = ctx.encoder.bits_per_sample; // not clamped, unlike the FLAC encoder's
    return s;
}

// Takes the settings by value so the path can be moved out; the final 2 is the channel count,
// fixed at stereo.
std::unique_ptr<BroadcastOutput> FlacRecorderKind::make(FlacRecorderSettings s) {
    return std::make_unique<FlacRecorderOutput>(std::move(s.path), s.sample_rate, s.bits_per_sample,
                                                2);
}

} // namespace zorvi::audio
