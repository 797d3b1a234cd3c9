/*
 * Collects appended bytes in a memory buffer and moves them to an unnamed file with positioned
 * writes. append() fills the buffer, and drain() is how its contents reach the file. write_at(),
 * read_at() and truncate() drain before they touch the file, so they work on one plain run of
 * bytes. written_ is both the length of the file and the offset of the next drain, so the
 * descriptor's own position plays no part.
 */
#include "audio/encoders/spill_file.hpp"

#include "platform/net/tcp_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace zorvi::audio {
namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;

std::unexpected<Error> os_fail(int err) {
    return fail(platform::net::os_error_text(err));
}

} // namespace

Result<SpillFile> SpillFile::create() {
    std::error_code ec;
    const auto dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        return fail(ec.message());
    // O_TMPFILE takes a directory and needs a file system that supports it; elsewhere open() fails
    // and the caller gets the error.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return os_fail(errno);
    return SpillFile(fd);
}

SpillFile::SpillFile(int fd) : fd_(fd) {
    pending_.reserve(kBufferBytes);
}

// The source is left with -1, so only one object closes the descriptor.
SpillFile::SpillFile(SpillFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), written_(std::exchange(other.written_, 0)),
      pending_(std::move(other.pending_)) {}

SpillFile &SpillFile::operator=(SpillFile &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        written_ = std::exchange(other.written_, 0);
        pending_ = std::move(other.pending_);
    }
    return *this;
}

SpillFile::~SpillFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result<void> SpillFile::drain() {
    std::size_t done = 0;
    while (done < pending_.size()) {
        ssize_t n = ::pwrite(fd_, pending_.data() + done, pending_.size() - done,
                             static_cast<off_t>(written_));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk instead of being
        // retried forever.
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            // The unwritten rest is dropped, which makes size() equal to written_, the bytes that
            // reached the file.
            pending_.clear();
            return os_fail(err);
        }
        done += static_cast<std::size_t>(n);
        written_ += static_cast<uint64_t>(n);
    }
    pending_.clear();
    return {};
}

Result<void> SpillFile::append(std::span<const uint8_t> bytes) {
    if (pending_.size() + bytes.size() > kBufferBytes) {
        if (auto r = drain(); !r)
            return r;
    }
    // pending_ is empty here, either drained above or empty from the start, so a run this long can
    // replace it and go out at once.
    if (bytes.size() >= kBufferBytes) {
        pending_.assign(bytes.begin(), bytes.end());
        return drain();
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return {};
}

Result<void> SpillFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
    if (offset + bytes.size() > size())
        return fail("write past the end of the spill file");
    // The bytes to overwrite may still be buffered, and a later drain would put the old ones on
    // top of these.
    if (auto r = drain(); !r)
        return r;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return os_fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::size_t> SpillFile::read_at(uint64_t offset, std::span<uint8_t> out) {
    if (auto r = drain(); !r)
        return std::unexpected(r.error());
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n =
            ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return os_fail(errno);
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Result<void> SpillFile::truncate(uint64_t size) {
    if (auto r = drain(); !r)
        return r;
    // Only shrinks the file: a size at or past the end changes nothing.
    if (size >= written_)
        return {};
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        return os_fail(errno);
    // Set only once ftruncate() has succeeded; the next drain continues from this offset.
    written_ = size;
    return {};
}

} // namespace zorvi::audio
