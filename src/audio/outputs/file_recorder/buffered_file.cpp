/*
 * Appends runs to a file through an 8192-byte buffer and counts what reached it. A run passes from
 * write() into buffer_, then through flush() to append_whole(), which alone advances size_ and
 * stored_; a run of 8192 bytes or more skips the buffer. A refused append sets last_error_, and
 * while that is set write() tries the disk again on each call. write_at() stands apart and changes
 * neither buffer nor counts.
 */
#include "audio/outputs/file_recorder/buffered_file.hpp"

#include "platform/net/tcp_stream.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zorvi::audio {
namespace {

using platform::net::os_error_text;

} // namespace

Result<BufferedFile> BufferedFile::open(const std::filesystem::path &path, bool append) {
    constexpr int kFlags = O_WRONLY | O_CLOEXEC;
    bool created = true;
    // O_EXCL tells a file made here from one already there, which decides whether give_up() and
    // discard() may delete it.
    int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), kFlags);
    }
    if (fd < 0)
        return fail(os_error_text(errno));
    // The error number comes in as a value because close() and unlink() may change errno before
    // its text is made.
    auto give_up = [&](int err) {
        ::close(fd);
        if (created)
            ::unlink(path.c_str());
        return fail(os_error_text(err));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return give_up(errno);
    const auto at = static_cast<off_t>(st.st_size);
    // A file that could not take a first buffer is no recording: a full disk fails the start
    // instead of leaving an empty file or one cut inside its first run. Not a regular file, or
    // a file system without preallocation: nothing to check.
    if (::fallocate(fd, 0, at, static_cast<off_t>(kCapacity)) == 0) {
        // The allocation also lengthens the file: with `at` 1000 it grows to 9192 bytes, and this
        // sets it back to 1000.
        if (::ftruncate(fd, at) != 0)
            return give_up(errno);
    } else if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL && errno != ENODEV &&
               errno != ESPIPE) {
        return give_up(errno);
    }
    // Emptied only after the space check, so a start refused by a full disk leaves the earlier
    // contents in place.
    if (!append && at > 0 && ::ftruncate(fd, 0) != 0)
        return give_up(errno);
    return BufferedFile(fd, path, append ? static_cast<uint64_t>(at) : 0, created);
}

BufferedFile::BufferedFile(int fd, std::filesystem::path path, uint64_t size, bool created)
    : fd_(fd), path_(std::move(path)), size_(size), created_(created) {
    buffer_.reserve(kCapacity);
}

// The source's fd_ becomes -1, so its destructor neither writes to nor closes the descriptor now
// owned here.
BufferedFile::BufferedFile(BufferedFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_),
      created_(other.created_), buffer_(std::move(other.buffer_)),
      buffered_units_(other.buffered_units_), stored_(other.stored_),
      stored_units_(other.stored_units_), last_error_(std::move(other.last_error_)) {}

BufferedFile &BufferedFile::operator=(BufferedFile &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        size_ = other.size_;
        created_ = other.created_;
        buffer_ = std::move(other.buffer_);
        buffered_units_ = other.buffered_units_;
        stored_ = other.stored_;
        stored_units_ = other.stored_units_;
        last_error_ = std::move(other.last_error_);
    }
    return *this;
}

BufferedFile::~BufferedFile() {
    close();
}

void BufferedFile::close() {
    if (fd_ < 0)
        return;
    (void)flush();
    ::close(fd_);
    fd_ = -1;
}

void BufferedFile::discard() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    buffer_.clear();
    buffered_units_ = 0;
    // Only a file this writer made goes: never one that was there before (or a device).
    if (created_)
        ::unlink(path_.c_str());
}

std::vector<uint8_t> BufferedFile::take_unwritten() {
    buffered_units_ = 0;
    std::vector<uint8_t> out = std::move(buffer_);
    buffer_ = {};
    return out;
}

// size_ stays put until the whole run is in, so a retry starts at the same offset. If 200 of 500
// bytes went in at size_ 1000, the file is cut back to 1000 and the next attempt begins there.
int BufferedFile::append_whole(std::span<const uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(size_ + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            if (done > 0)
                (void)::ftruncate(fd_, static_cast<off_t>(size_));
            return err;
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += bytes.size();
    stored_ += bytes.size();
    return 0;
}

Result<void> BufferedFile::failed(int err) {
    last_error_ = os_error_text(err);
    return fail(*last_error_);
}

// A run is held whole or dropped whole; a dropped one adds no units, so stored_units() never
// counts it.
void BufferedFile::keep(std::span<const uint8_t> bytes, uint64_t units) {
    if (bytes.size() > hold_room())
        return;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    buffered_units_ += units;
}

Result<void> BufferedFile::flush() {
    if (buffer_.empty())
        return {};
    if (int err = append_whole(buffer_); err != 0)
        return failed(err);
    stored_units_ += buffered_units_;
    buffered_units_ = 0;
    buffer_.clear();
    last_error_.reset();
    return {};
}

// With 8000 bytes buffered, a run of 500 would make 8500, over kCapacity, so the 8000 are written
// first and the 500 then buffered.
Result<void> BufferedFile::write(std::span<const uint8_t> bytes, uint64_t units) {
    // While failing every run tries the held ones first, so a disk with room again is used at
    // once.
    if (!buffer_.empty() && (failing() || buffer_.size() + bytes.size() > kCapacity))
        if (auto flushed = flush(); !flushed) {
            keep(bytes, units);
            return flushed;
        }
    // The buffer is empty here, since a run this large on top of any held byte forces the flush
    // above; the file's order is kept.
    if (bytes.size() >= kCapacity) {
        if (int err = append_whole(bytes); err != 0) {
            keep(bytes, units);
            return failed(err);
        }
        stored_units_ += units;
        last_error_.reset();
        return {};
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    buffered_units_ += units;
    // Still failing here means the buffer was empty on entry and nothing was retried yet, so the
    // new run serves as the try.
    return failing() ? flush() : Result<void>();
}

Result<void> BufferedFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(os_error_text(n < 0 ? errno : EIO));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    return {};
}

} // namespace zorvi::audio
