#pragma once
// Writes the master mix's blocks into a WAV file (8, 16 or 24-bit integers, or 32-bit floats)
// and completes the header at stop. The format's 32-bit sizes never wrap: a recording that
// would pass them is finished on a whole frame and goes on in the next free name.
// Called by the pipeline only: start and stop from the thread that starts or stops the
// broadcast, write_pcm from the encoder thread, never two at once.
#include "audio/broadcast_pipeline/broadcast_output.hpp"
#include "audio/encoders/wav/wav_writer.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvi::audio {

// The first of "<stem>_1<ext>", "<stem>_2<ext>", … beside `path` at which nothing exists.
std::filesystem::path next_free_path(const std::filesystem::path &path);

class WavRecorderOutput final : public BroadcastOutput {
public:
    // `size_field_max` is the largest value a size field may take (tests lower it).
    WavRecorderOutput(std::filesystem::path path, uint32_t sample_rate, uint16_t bit_depth,
                      uint8_t channels, uint64_t size_field_max = kWavSizeFieldMax);

    std::string_view output_id() const override { return id_; }
    // The first start creates the configured file (emptied when present); a later one never
    // replaces what this output recorded and takes the next free name.
    Result<void> start() override;
    Result<void> write_pcm(const TapBlock &block) override;
    void stop() override;

    // The file written now (or last).
    const std::filesystem::path &current_path() const { return current_; }

private:
    WavFormat format() const;
    Result<void> open(const std::filesystem::path &path);
    void finish(WavWriter &writer, const std::string &id);
    Result<void> roll();
    Result<void> write_run(std::span<const float> samples);

    std::filesystem::path path_;
    std::string id_;
    uint32_t sample_rate_;
    uint16_t bit_depth_;
    uint8_t channels_;
    uint64_t size_field_max_;
    std::filesystem::path current_;
    std::string current_id_;
    std::optional<WavWriter> writer_;
    bool created_ = false;        // a file was made; later ones take new names
    bool reopen_pending_ = false; // a roll finished the file and could not open the next
    std::vector<int16_t> pcm16_;
    std::vector<int32_t> ints_;
};

} // namespace zorvi::audio
