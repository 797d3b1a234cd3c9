#pragma once
// Appends the encoder's packets to one file, so the file has the broadcast's format (an MP3 or
// Ogg stream, or the one complete WAV/FLAC file those encoders hand out at the end). Driven only
// by its worker thread.
#include "audio/broadcast_pipeline/broadcast_output.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvi::audio {

// A file written through a fixed buffer: a run that fits is copied, a run at least as large as
// the buffer goes to the file directly. Errors carry the system's text.
class BufferedFile {
public:
    static constexpr std::size_t kCapacity = 8192;

    // Creates the file (emptied when present), or opens it at its end with `append`.
    static Result<BufferedFile> open(const std::filesystem::path &path, bool append);

    BufferedFile(BufferedFile &&other) noexcept;
    BufferedFile &operator=(BufferedFile &&other) noexcept;
    BufferedFile(const BufferedFile &) = delete;
    BufferedFile &operator=(const BufferedFile &) = delete;
    // Closes after one more write-out whose failure is ignored.
    ~BufferedFile();

    Result<void> write(std::span<const uint8_t> bytes);
    // Writes out the buffer; on a failure what was not written stays buffered.
    Result<void> flush();
    // Writes out the buffer, then `bytes` at `offset` (a header rewritten at the end). Files
    // opened for appending cannot be written in place.
    Result<void> write_at(uint64_t offset, std::span<const uint8_t> bytes);

private:
    explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(kCapacity); }
    Result<void> write_fd(std::span<const uint8_t> bytes);
    void close();

    int fd_ = -1;
    std::vector<uint8_t> buffer_;
};

class FileRecorderOutput final : public BroadcastOutput {
public:
    explicit FileRecorderOutput(std::filesystem::path path);

    std::string_view output_id() const override { return id_; }
    // The first start creates the file; a later one (a reconnect, a retried final packet)
    // continues at its end, so nothing recorded before is lost.
    Result<void> start() override;
    Result<void> write_encoded(std::span<const uint8_t> bytes) override;
    void stop() override;
    bool resumes_after_restart() const override { return true; }

    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string id_;
    std::optional<BufferedFile> writer_;
    bool created_ = false;
};

} // namespace zorvi::audio
