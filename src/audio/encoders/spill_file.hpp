#pragma once
// An unnamed temporary file for what an encoder keeps until the broadcast stops, so a long
// lossless broadcast grows on disk instead of in memory. It has no name from the start, so a
// crash leaves nothing behind; closing it frees the space.
#include "platform/error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zorvi::audio {

class SpillFile {
public:
    // In std::filesystem::temp_directory_path(), mode 0600.
    static Result<SpillFile> create();

    SpillFile(SpillFile &&other) noexcept;
    SpillFile &operator=(SpillFile &&other) noexcept;
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;
    ~SpillFile();

    // Appends through a small buffer. After a failed write the file keeps the bytes that
    // reached the disk and size() says how many.
    Result<void> append(std::span<const uint8_t> bytes);
    // Overwrites bytes already appended (a header completed at the end).
    Result<void> write_at(uint64_t offset, std::span<const uint8_t> bytes);
    // Up to out.size() bytes from `offset`; fewer only at the end.
    Result<std::size_t> read_at(uint64_t offset, std::span<uint8_t> out);
    Result<void> truncate(uint64_t size);

    uint64_t size() const { return written_ + pending_.size(); }
    int fd() const { return fd_; }

private:
    explicit SpillFile(int fd);
    Result<void> drain();

    int fd_ = -1;
    uint64_t written_ = 0; // bytes in the file itself
    std::vector<uint8_t> pending_;
};

} // namespace zorvi::audio
