#pragma once
// Writes the master mix's blocks into a WAV file (8, 16 or 24-bit integers, or 32-bit floats)
// and completes the header at stop from what the file holds. The format's 32-bit sizes never
// wrap: a recording that would pass them is finished on a whole frame and goes on in the next
// free name. A full disk costs the blocks it cannot hold, never a part of a frame.
// Used by one thread at a time: start, write_pcm and stop are never called at once.
#include "audio/broadcast_pipeline/broadcast_output.hpp"
#include "audio/encoders/wav/wav_writer.hpp"
#include "audio/outputs/file_recorder/buffered_file.hpp"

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
    // replaces what this output recorded and takes the next free name. A start whose header
    // cannot reach the disk fails and leaves no file.
    Result<void> start() override;
    // Fails while the disk refuses writes (the block held while there is room, else lost).
    Result<void> write_pcm(const TapBlock &block) override;
    void stop() override;
    // The bytes in this output's files, headers included.
    std::optional<uint64_t> bytes_stored() const override;

    // The file written now (or last).
    const std::filesystem::path &current_path() const { return current_; }

private:
    WavFormat format() const;
    Result<void> open(const std::filesystem::path &path);
    // Writes out what the disk takes and the header for what the file then holds, and closes.
    Result<void> finalize();
    void finish();
    Result<void> roll();
    Result<void> write_run(std::span<const float> samples);
    uint64_t data_bytes() const;

    std::filesystem::path path_;
    std::string id_;
    uint32_t sample_rate_;
    uint16_t bit_depth_;
    uint8_t channels_;
    uint64_t size_field_max_;
    std::filesystem::path current_;
    std::string current_id_;
    std::optional<BufferedFile> file_;
    uint64_t stored_before_ = 0;  // by the files finished before this one
    bool created_ = false;        // a file was made; later ones take new names
    bool reopen_pending_ = false; // a roll finished the file and could not open the next
    std::vector<int16_t> pcm16_;
    std::vector<int32_t> ints_;
    std::vector<uint8_t> bytes_;
};

} // namespace zorvi::audio
