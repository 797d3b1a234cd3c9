#pragma once
// Turns the master mix's blocks into a FLAC file frame by frame while the broadcast runs: a
// 42-byte stream header ("fLaC" and one STREAMINFO block, total 0) at start, then 4096-sample
// frames, then a last short frame at stop and the header rewritten with the total of the frames
// in the file. A recording cut off without stop keeps total 0 (unknown to readers) and every
// frame written so far; a full disk never leaves part of a frame.
// Used by one thread at a time: start, write_pcm and stop are never called at once.
#include "audio/broadcast_pipeline/broadcast_output.hpp"
#include "audio/encoders/flac/flac_frame_encoder.hpp"
#include "audio/outputs/file_recorder/buffered_file.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::audio {

inline constexpr uint32_t kFlacRecorderBlock = 4096;

// "fLaC" and a last STREAMINFO block: block sizes 4096, frame sizes 0 (unknown), no MD5.
std::array<uint8_t, 42> flac_recorder_header(uint32_t sample_rate, uint32_t channels, uint32_t bits,
                                             uint64_t total_samples);

class FlacRecorderOutput final : public BroadcastOutput {
public:
    FlacRecorderOutput(std::filesystem::path path, uint32_t sample_rate, uint32_t bits_per_sample,
                       uint8_t channels);
    ~FlacRecorderOutput() override;
    FlacRecorderOutput(const FlacRecorderOutput &) = delete;
    FlacRecorderOutput &operator=(const FlacRecorderOutput &) = delete;

    std::string_view output_id() const override { return id_; }
    // The first start creates the configured file (emptied when present); a later one never
    // replaces what this output recorded and takes the next free name. A start that fails
    // leaves no file.
    Result<void> start() override;
    // Every complete frame is written. Fails while the disk refuses writes: frames are held
    // while there is room, and past it the blocks are dropped before they are encoded, so the
    // frames in the file stay in sequence.
    Result<void> write_pcm(const TapBlock &block) override;
    void stop() override;
    // The bytes in this output's files, headers included.
    std::optional<uint64_t> bytes_stored() const override;

    const std::filesystem::path &current_path() const { return current_; }
    // Frames, and samples per channel, in the file (after stop: in the file just closed).
    uint64_t frames_written() const;
    uint64_t total_samples() const;

private:
    void on_frame(std::span<const uint8_t> bytes, uint32_t samples);
    std::string disk_error() const;

    std::filesystem::path path_;
    std::string id_;
    uint32_t sample_rate_;
    uint32_t bits_;
    uint8_t channels_;
    std::filesystem::path current_;
    std::string current_id_;
    std::optional<BufferedFile> writer_;
    std::unique_ptr<FlacFrameEncoder> flac_;
    bool broken_ = false; // libFLAC gave up: nothing more is encoded until the next start
    bool created_ = false;
    uint64_t fed_frames_ = 0;     // sample frames handed to libFLAC since start
    uint64_t closed_samples_ = 0; // in the file the last stop closed
    uint64_t stored_before_ = 0;  // bytes in the files closed before
    std::vector<int32_t> pcm_;    // a partial sample frame carried over, then the conversion
};

} // namespace zorvi::audio
