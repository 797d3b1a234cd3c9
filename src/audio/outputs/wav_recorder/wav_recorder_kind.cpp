/*
 * Turns a WAV recorder's profile fields into complete settings and builds the two-channel output
 * from them.
 */
#include "audio/outputs/wav_recorder/wav_recorder_kind.hpp"

#include "audio/broadcast_pipeline/output_factory.hpp"

namespace zorvi::audio {

WavRecorderSettings WavRecorderKind::read(const WavRecorderFields &f, const OutputContext &ctx) {
    std::optional<std::string_view> folder;
    if (f.output_dir)
        folder = *f.output_dir;
    WavRecorderSettings s;
    // Without a file name the template is "recording.wav". The context's reserved paths take part
    // in the expansion.
    s.path = expand_file_name_template(folder, f.file_path.value_or("recording.wav"), "recording",
                                       "wav", ctx.reserved_paths);
    s.sample_rate = ctx.sample_rate;
    // The depth is passed on as given; the format is tested when the file is opened.
    s.bit_depth = f.wav_bit_depth.value_or(16);
    return s;
}

std::unique_ptr<BroadcastOutput> WavRecorderKind::make(WavRecorderSettings s) {
    return std::make_unique<WavRecorderOutput>(std::move(s.path), s.sample_rate, s.bit_depth, 2);
}

} // namespace zorvi::audio
