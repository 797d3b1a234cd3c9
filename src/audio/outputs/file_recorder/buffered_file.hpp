#pragma once
// A recording file written through a fixed buffer, shared by the file, WAV and FLAC recorders.
// Every write is one run (a packet, a frame, a block of samples) that reaches the file whole or
// not at all: a write the disk refuses is cut back, so a file cut by a full disk ends on its
// last whole run. While the disk refuses writes the runs are held (up to kHoldLimit bytes) and
// written once it takes them again. Errors carry the system's text. Used by one thread.
#include "platform/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvi::audio {

class BufferedFile {
public:
    static constexpr std::size_t kCapacity = 8192;
    // What is kept unwritten while the disk refuses writes; a run beyond it is lost.
    static constexpr std::size_t kHoldLimit = 128 * 1024;

    // Creates the file (emptied when present), or opens it at its end with `append`. Fails when
    // the disk cannot take a first buffer, leaving no file it created.
    static Result<BufferedFile> open(const std::filesystem::path &path, bool append);

    BufferedFile(BufferedFile &&other) noexcept;
    BufferedFile &operator=(BufferedFile &&other) noexcept;
    BufferedFile(const BufferedFile &) = delete;
    BufferedFile &operator=(const BufferedFile &) = delete;
    // Closes after one more write-out whose failure is ignored.
    ~BufferedFile();

    // A run that fits the buffer is copied there; otherwise the buffer is written out first,
    // and a run at least as large as the buffer goes to the file directly. Fails while the
    // file is failing (the run then held, or lost when the hold is full); `units` (samples,
    // say) count in stored_units() once the run is in the file.
    Result<void> write(std::span<const uint8_t> bytes, uint64_t units = 0);
    // Writes out the buffer; on a failure it stays buffered.
    Result<void> flush();
    // `bytes` at `offset`, within what is written (a header rewritten at the end); the buffer
    // is left as it is.
    Result<void> write_at(uint64_t offset, std::span<const uint8_t> bytes);
    // Closes the file and deletes it when open created it: a recording that could not begin
    // leaves nothing.
    void discard();
    // Takes the bytes not yet written (the file stays open); they count nowhere any more.
    std::vector<uint8_t> take_unwritten();

    // The last write-out failed; its text. Cleared by one that succeeds.
    bool failing() const { return last_error_.has_value(); }
    const std::optional<std::string> &last_error() const { return last_error_; }
    // Bytes this writer put into the file, and the units of the runs among them.
    uint64_t stored() const { return stored_; }
    uint64_t stored_units() const { return stored_units_; }
    // The file's size as written, and with the buffer's bytes after it.
    uint64_t size() const { return size_; }
    uint64_t end() const { return size_ + buffer_.size(); }
    // Room left in the hold for runs while the file is failing.
    std::size_t hold_room() const {
        return buffer_.size() < kHoldLimit ? kHoldLimit - buffer_.size() : 0;
    }

private:
    BufferedFile(int fd, std::filesystem::path path, uint64_t size, bool created);
    // `bytes` at the file's end, whole: a partial write is cut back. An errno value, or 0.
    int append_whole(std::span<const uint8_t> bytes);
    Result<void> failed(int err);
    void keep(std::span<const uint8_t> bytes, uint64_t units);
    void close();

    int fd_ = -1;
    std::filesystem::path path_;
    uint64_t size_ = 0;
    bool created_ = false; // by open: a discard may delete it
    std::vector<uint8_t> buffer_;
    uint64_t buffered_units_ = 0;
    uint64_t stored_ = 0;
    uint64_t stored_units_ = 0;
    std::optional<std::string> last_error_;
};

} // namespace zorvi::audio
