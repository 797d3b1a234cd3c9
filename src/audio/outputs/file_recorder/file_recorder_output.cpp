/*
 * Writes encoded packets to one file across any number of starts and stops. start() opens a
 * BufferedFile and writes held_ to it before it becomes writer_; write_encoded() passes packets
 * on; stop_writer() moves what the disk refused back into held_. So held_ is empty whenever a
 * writer is open, and older bytes go in ahead of new ones.
 */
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

FileRecorderOutput::FileRecorderOutput(std::filesystem::path path)
    : path_(std::move(path)), id_(platform::text::lossy_utf8(path_.native())) {}

// An open writer writes out its own buffer when destroyed, so only bytes left by an earlier stop
// need the file reopened, at its end.
FileRecorderOutput::~FileRecorderOutput() {
    if (writer_ || held_.empty())
        return;
    if (auto last = BufferedFile::open(path_, true))
        (void)last->write(held_);
}

std::optional<uint64_t> FileRecorderOutput::bytes_stored() const {
    return stored_before_ + (writer_ ? writer_->stored() : 0);
}

Result<void> FileRecorderOutput::start() {
    // Written out and closed before the file is opened again, so the two never interleave.
    stop_writer();
    if (const auto parent = path_.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return fail(os_error_text(ec.value()));
    }
    // created_ is false until a start has succeeded, so the first open empties an existing file
    // and later ones append.
    auto opened = BufferedFile::open(path_, created_);
    if (!opened)
        return std::unexpected(opened.error());
    if (!held_.empty()) {
        // What the disk refused before goes first; until it is in, the output is not back.
        auto written = opened->write(held_);
        // Fewer than 8192 held bytes would only sit in the buffer; the flush shows whether the
        // disk really takes them.
        if (written)
            written = opened->flush();
        if (!written) {
            stored_before_ += opened->stored();
            held_ = opened->take_unwritten();
            return written;
        }
        held_.clear();
    }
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

void FileRecorderOutput::stop_writer() {
    if (!writer_)
        return;
    if (auto flushed = writer_->flush(); !flushed)
        log::error(kFileRecorderOutputLog, "[file_recorder] flush error for '{}': {}", id_,
                   flushed.error().text());
    stored_before_ += writer_->stored();
    // Taking the bytes empties the writer's buffer, so its destruction below writes nothing and
    // the same bytes cannot land in the file twice.
    std::vector<uint8_t> unwritten = writer_->take_unwritten();
    held_.insert(held_.end(), unwritten.begin(), unwritten.end());
    writer_.reset();
}

void FileRecorderOutput::stop() {
    stop_writer();
    log::info(kFileRecorderOutputLog, "[file_recorder] closed '{}'", id_);
}

} // namespace zorvi::audio
