#include "audio/outputs/file_recorder/file_recorder_output.hpp"

#include "platform/log.hpp"
#include "platform/net/tcp_stream.hpp"
#include "platform/text/utf8.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace zorvi::audio {
namespace {

constexpr std::string_view kFileRecorderOutputLog =
    "app_lib::audio::outputs::file_recorder::output";

using platform::net::os_error_text;

} // namespace

Result<BufferedFile> BufferedFile::open(const std::filesystem::path &path, bool append) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0)
        return fail(os_error_text(errno));
    return BufferedFile(fd);
}

BufferedFile::BufferedFile(BufferedFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

BufferedFile &BufferedFile::operator=(BufferedFile &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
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

Result<void> BufferedFile::write_fd(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_error_text(errno));
        }
        if (n == 0)
            return fail(os_error_text(EIO));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> BufferedFile::flush() {
    std::size_t done = 0;
    Result<void> result;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result = fail(os_error_text(n < 0 ? errno : EIO));
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
    return result;
}

Result<void> BufferedFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
    if (auto flushed = flush(); !flushed)
        return flushed;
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

Result<void> BufferedFile::write(std::span<const uint8_t> bytes) {
    if (buffer_.size() + bytes.size() > kCapacity)
        if (auto flushed = flush(); !flushed)
            return flushed;
    if (bytes.size() >= kCapacity)
        return write_fd(bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

FileRecorderOutput::FileRecorderOutput(std::filesystem::path path)
    : path_(std::move(path)), id_(platform::text::lossy_utf8(path_.native())) {}

Result<void> FileRecorderOutput::start() {
    // Written out and closed before the file is opened again, so the two never interleave.
    writer_.reset();
    if (const auto parent = path_.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return fail(os_error_text(ec.value()));
    }
    auto opened = BufferedFile::open(path_, created_);
    if (!opened)
        return std::unexpected(opened.error());
    writer_.emplace(std::move(*opened));
    created_ = true;
    log::info(kFileRecorderOutputLog, "[file_recorder] opened '{}'", id_);
    return {};
}

Result<void> FileRecorderOutput::write_encoded(std::span<const uint8_t> bytes) {
    if (!writer_)
        return {};
    return writer_->write(bytes);
}

void FileRecorderOutput::stop() {
    if (writer_) {
        if (auto flushed = writer_->flush(); !flushed)
            log::error(kFileRecorderOutputLog, "[file_recorder] flush error for '{}': {}", id_,
                       flushed.error().text());
        writer_.reset();
    }
    log::info(kFileRecorderOutputLog, "[file_recorder] closed '{}'", id_);
}

} // namespace zorvi::audio
