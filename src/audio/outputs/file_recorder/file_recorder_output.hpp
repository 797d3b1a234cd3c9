#pragma once
// Appends the encoder's packets to one file, so the file has the broadcast's format (an MP3 or
// Ogg stream, or the one complete WAV/FLAC file those encoders hand out at the end). Driven only
// by its worker thread.
#include "audio/broadcast_pipeline/broadcast_output.hpp"
#include "audio/outputs/file_recorder/buffered_file.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvi::audio {

class FileRecorderOutput final : public BroadcastOutput {
public:
    explicit FileRecorderOutput(std::filesystem::path path);
    // Bytes still held from a full disk get one last try.
    ~FileRecorderOutput() override;
    FileRecorderOutput(const FileRecorderOutput &) = delete;
    FileRecorderOutput &operator=(const FileRecorderOutput &) = delete;

    std::string_view output_id() const override { return id_; }
    // The first start creates the file; a later one (a reconnect, a retried final packet)
    // continues at its end, so nothing recorded before is lost. A start fails while the disk
    // cannot take the bytes held from before (or a first buffer), so a reconnect on a full
    // disk counts as a failed attempt; a first start that fails leaves no file.
    Result<void> start() override;
    // Fails while the disk refuses writes; the packet is then held with the buffer's bytes
    // (up to BufferedFile::kHoldLimit) and written by a later write or start.
    Result<void> write_encoded(std::span<const uint8_t> bytes) override;
    // Writes out the buffer; what the disk refuses is kept for the next start.
    void stop() override;
    bool resumes_after_restart() const override { return true; }
    std::optional<uint64_t> bytes_stored() const override;

    const std::filesystem::path &path() const { return path_; }

private:
    void stop_writer();

    std::filesystem::path path_;
    std::string id_;
    std::optional<BufferedFile> writer_;
    std::vector<uint8_t> held_;  // refused by the disk at the last stop
    uint64_t stored_before_ = 0; // by the writers before this one
    bool created_ = false;
};

} // namespace zorvi::audio
