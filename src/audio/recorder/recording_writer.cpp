/*
 * Writes one recording from float blocks to a finished file. open() creates the part file and
 * proves that the disk takes data; write_block() converts or encodes each block and hands the
 * bytes to append(), which gathers them until flush() writes them at the end of the file. finish()
 * drains the encoder and the buffer, rewrites a WAV header with the final size, closes and then
 * renames. The descriptor marks the state: once it is -1, non-empty blocks and a second finish()
 * are refused. The free functions choose names, and the rename shares its numbering with them.
 */
#include "audio/recorder/recording_writer.hpp"

#include "audio/encoders/mp3/mp3_encoder.hpp"
#include "audio/encoders/pcm_convert.hpp"
#include "platform/net/tcp_stream.hpp"
#include "records/text/escape.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zorvi::audio {
namespace fs = std::filesystem;
namespace {

constexpr size_t kFileBuffer = 8192;
constexpr std::chrono::milliseconds kFileBufferAge{500};

std::unexpected<Error> recording_writer_os_fail(int err) {
    return fail(platform::net::os_error_text(err));
}

// Looks at the link itself: following it would make a dangling link seem a free name.
bool something_at(const fs::path &p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The number goes before the last extension: "show.wav" with 2 gives "show_2.wav", and 0 leaves
// the name as it is.
fs::path numbered(const fs::path &wanted, unsigned n) {
    if (n == 0)
        return wanted;
    return wanted.parent_path() /
           fmt::format("{}_{}{}", wanted.stem().string(), n, wanted.extension().string());
}

} // namespace

bool is_wav_format(std::string_view format) {
    // Also keeps the three index reads below within the text.
    if (format.size() != 3)
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(format[0]) == 'w' && lower(format[1]) == 'a' && lower(format[2]) == 'v';
}

std::string_view recording_extension(std::string_view format) {
    return is_wav_format(format) ? "wav" : "mp3";
}

fs::path part_path_of(const fs::path &final_path) {
    // Appended rather than put in place of the extension, so the repair can still tell
    // "show.wav.part" from "show.mp3.part".
    return final_path.parent_path() / (final_path.filename().string() + ".part");
}

// The name is not reserved, so finish() may still end up with another. The part name counts too
// because open() empties a part file that is already there.
fs::path free_recording_path(const fs::path &wanted) {
    for (unsigned n = 0;; ++n) {
        fs::path candidate = numbered(wanted, n);
        // The part name first: a file being finished elsewhere moves from it to the final
        // name, and is then seen under one of the two.
        if (!something_at(part_path_of(candidate)) && !something_at(candidate))
            return candidate;
    }
}

Result<fs::path> rename_without_replacing(const fs::path &from, const fs::path &to) {
    for (unsigned n = 0;; ++n) {
        fs::path candidate = numbered(to, n);
        // The kernel checks and renames in one step, so no file can appear at the name in between.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return candidate;
        const int err = errno;
        if (err == EEXIST)
            continue;
        // These two mean that the flag or the call is not supported here; other errors would not
        // go away with another name.
        if (err != EINVAL && err != ENOSYS)
            return recording_writer_os_fail(err);
        // A file system without the no-replace rename: a hard link fails the same way.
        if (::link(from.c_str(), candidate.c_str()) == 0) {
            ::unlink(from.c_str());
            return candidate;
        }
        if (errno == EEXIST)
            continue;
        // The link may also fail because the file system has no hard links. The plain rename below
        // would replace a file, so the name is looked at first.
        if (something_at(candidate))
            continue;
        if (std::rename(from.c_str(), candidate.c_str()) != 0)
            return recording_writer_os_fail(errno);
        return candidate;
    }
}

std::string sanitize_program_title(std::string_view title) {
    std::string out;
    records::text::replace_non_alnum_with_underscore(title, out);
    const size_t first = out.find_first_not_of('_');
    // An empty title, or one without a character to keep, gives an empty stem, and
    // program_file_name() then starts with "_". With "_News_", first is 1 and last is 4, which
    // gives "News".
    if (first == std::string::npos)
        return {};
    const size_t last = out.find_last_not_of('_');
    return out.substr(first, last - first + 1);
}

std::string program_file_name(std::string_view title, std::string_view format,
                              const std::tm &local) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    return fmt::format("{}_{}.{}", sanitize_program_title(title), stamp,
                       recording_extension(format));
}

fs::path compliance_file_name(const fs::path &folder, std::string_view format,
                              const std::tm &local) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    return folder / fmt::format("compliance_{}.{}", stamp, recording_extension(format));
}

// file_size is both the length of the file and the offset of the next write. It moves on only
// after a whole buffer is written, so a failed write leaves no gap.
struct RecordingWriter::Impl {
    fs::path final_path;
    fs::path part_path;
    uint32_t rate = 48000;
    int fd = -1;
    // Bytes that reached the file (a WAV header included) and the bytes waiting in the buffer.
    uint64_t file_size = 0;
    // Stays 0 for MP3, so data_bytes() serves both formats.
    uint64_t header = 0;
    std::vector<uint8_t> buffer;
    std::chrono::steady_clock::time_point buffered_since; // its first bytes came then
    // Samples whose bytes reached the file, and those of the buffer (and, for MP3, LAME's).
    uint64_t committed_samples = 0;
    uint64_t pending_samples = 0;
    uint64_t fed_samples = 0; // ever given to LAME: it complains when flushed without any
    bool failing = false;     // the last write to the file failed
    // MP3
    std::unique_ptr<Mp3Encoder> mp3;
    // WAV
    std::optional<WavFormat> wav;
    uint64_t wav_size_field_max = kWavSizeFieldMax;
    std::vector<int16_t> scratch;

    // Closes without deleting: a writer dropped before finish() leaves its part file, which
    // repair_unfinished_recordings() can pick up.
    ~Impl() { close_fd(); }
    // The descriptor is forgotten even when close() fails, because its number may already belong
    // to another file; a second call returns 0.
    int close_fd() {
        if (fd < 0)
            return 0;
        const int r = ::close(fd);
        fd = -1;
        return r == 0 ? 0 : errno;
    }
    uint64_t data_bytes() const { return file_size - header + buffer.size(); }
    uint64_t wav_data_left() const {
        const uint64_t overhead = wav->header_bytes() - 8;
        // Without this the unsigned subtraction below would wrap to a huge limit.
        if (wav_size_field_max <= overhead)
            return 0;
        const uint64_t align = wav->block_align();
        // With a 44-byte header and a limit of 1002, 966 bytes remain, or 964 in whole frames;
        // after 900 bytes of data, 64 are left. Buffered bytes count as used.
        const uint64_t max = (wav_size_field_max - overhead) / align * align;
        return max > data_bytes() ? max - data_bytes() : 0;
    }
    // Writes `bytes` at `at` whole; on failure the file is cut back to `at`, so nothing half
    // written stays (a WAV keeps whole frames) and the next attempt starts from there.
    int write_at(std::span<const uint8_t> bytes, uint64_t at) {
        size_t done = 0;
        while (done < bytes.size()) {
            // May take fewer bytes than asked, so the loop goes on from what was done.
            const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write of 0 bytes sets no errno, so it is reported as a full disk instead of
                // being retried for ever.
                const int err = n < 0 ? errno : ENOSPC;
                if (done > 0)
                    (void)::ftruncate(fd, static_cast<off_t>(at));
                return err;
            }
            done += static_cast<size_t>(n);
        }
        return 0;
    }
    // The buffer to the file; a failed write loses the buffer's bytes and samples.
    int flush() {
        // LAME may have taken samples without giving bytes for them; with nothing to write they
        // count as committed, and failing keeps its value.
        if (buffer.empty()) {
            committed_samples += pending_samples;
            pending_samples = 0;
            return 0;
        }
        const int err = write_at(buffer, file_size);
        if (err == 0) {
            file_size += buffer.size();
            committed_samples += pending_samples;
        }
        // A later write that succeeds clears this again.
        failing = err != 0;
        buffer.clear();
        pending_samples = 0;
        return err;
    }
    int append(std::span<const uint8_t> bytes, uint64_t samples) {
        // With 8000 bytes waiting, a block of 512 sends the 8000 out first and starts a new
        // buffer. A block larger than the buffer goes in whole and is written at once.
        if (!buffer.empty() && buffer.size() + bytes.size() > kFileBuffer)
            if (int err = flush(); err != 0)
                return err; // this block is lost with the buffer's
        const auto now = std::chrono::steady_clock::now();
        // The age runs from the oldest waiting bytes, and it is checked just when a block arrives:
        // no timer writes out an idle buffer.
        if (buffer.empty())
            buffered_since = now;
        buffer.insert(buffer.end(), bytes.begin(), bytes.end());
        pending_samples += samples;
        // A low bit rate fills the buffer slowly: written out at least every kFileBufferAge,
        // so a failing disk shows within a second whatever the rate.
        return buffer.size() >= kFileBuffer || now - buffered_since >= kFileBufferAge ? flush() : 0;
    }
};

// This and the four below are defined here because unique_ptr needs the whole of Impl to delete
// it.
RecordingWriter::RecordingWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordingWriter::RecordingWriter(RecordingWriter &&) noexcept = default;
RecordingWriter &RecordingWriter::operator=(RecordingWriter &&) noexcept = default;
RecordingWriter::~RecordingWriter() = default;

Result<RecordingWriter> RecordingWriter::open(const fs::path &final_path, std::string_view format,
                                              uint32_t sample_rate, uint32_t bitrate_kbps,
                                              uint64_t wav_size_field_max) {
    if (final_path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(final_path.parent_path(), ec);
        if (ec)
            return fail(fmt::format("{} (os error {})", ec.message(), ec.value()));
    }
    auto impl = std::make_unique<Impl>();
    impl->final_path = final_path;
    impl->part_path = part_path_of(final_path);
    impl->rate = sample_rate ? sample_rate : 48000;
    impl->fd = ::open(impl->part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (impl->fd < 0)
        return recording_writer_os_fail(errno);
    auto give_up = [&](int err) {
        // The error came in as a value, since closing and unlinking may change errno.
        impl->close_fd();
        ::unlink(impl->part_path.c_str());
        return recording_writer_os_fail(err);
    };
    // A file that could not take its first buffer is no recording: a full or read-only disk
    // fails the open instead of leaving an empty file behind.
    if (::fallocate(impl->fd, 0, 0, static_cast<off_t>(kFileBuffer)) == 0) {
        // The trial allocation made the file 8192 bytes long; it must be empty again before the
        // real data.
        if (::ftruncate(impl->fd, 0) != 0)
            return give_up(errno);
    } else if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
        return give_up(errno);
    }
    impl->buffer.reserve(kFileBuffer);
    if (is_wav_format(format)) {
        WavFormat f;
        f.channels = 2;
        f.sample_rate = impl->rate;
        f.bits_per_sample = 16;
        const std::vector<uint8_t> header = wav_header(f);
        // Written straight away, so the data starts behind it and a file cut short still has a
        // header for repair_wav_part() to check.
        if (int err = impl->write_at(header, 0); err != 0)
            return give_up(err);
        impl->file_size = impl->header = header.size();
        impl->wav = f;
        impl->wav_size_field_max = wav_size_field_max;
    } else {
        impl->mp3 = std::make_unique<Mp3Encoder>(bitrate_kbps, 3);
        impl->mp3->configure(impl->rate, 2);
    }
    return RecordingWriter(std::move(impl));
}

Result<void> RecordingWriter::write_block(std::span<const float> samples) {
    Impl &w = *impl_;
    if (samples.empty())
        return {};
    if (w.fd < 0)
        return fail("recording already finished");
    int err = 0;
    if (w.wav) {
        // Each sample takes 2 bytes. The refusal comes before any state changes, so the caller can
        // still send a shorter run that fits samples_left().
        if (2 * samples.size() > w.wav_data_left())
            return fail("WAV size limit reached");
        w.scratch.resize(samples.size());
        floats_to_pcm16(samples, w.scratch.data());
        err = w.append({reinterpret_cast<const uint8_t *>(w.scratch.data()), 2 * samples.size()},
                       samples.size());
    } else {
        const std::vector<uint8_t> bytes = w.mp3->encode(samples);
        // Counted before append() can fail: LAME holds these samples even when their bytes are
        // lost.
        w.fed_samples += samples.size();
        err = w.append(bytes, samples.size());
    }
    if (err != 0)
        return recording_writer_os_fail(err);
    return {};
}

uint64_t RecordingWriter::samples_left() const {
    if (impl_->wav)
        return impl_->wav_data_left() / 2;
    return std::numeric_limits<uint64_t>::max();
}

Result<fs::path> RecordingWriter::finish() {
    Impl &w = *impl_;
    if (w.fd < 0)
        return fail("recording already finished");
    int err = 0;
    if (w.mp3) {
        // LAME holds nothing before the first samples (and complains when asked to flush).
        const std::vector<uint8_t> tail = w.fed_samples ? w.mp3->flush() : std::vector<uint8_t>();
        // Goes past append() and its size check, because the flush below writes whatever the
        // buffer holds.
        w.buffer.insert(w.buffer.end(), tail.begin(), tail.end());
        w.mp3.reset();
    }
    err = w.flush();
    // Comes after the flush, when file_size is final. Blocks lost earlier never entered it, so the
    // header describes the data really there.
    if (err == 0 && w.wav) {
        // The size limit keeps both fields in range.
        const std::vector<uint8_t> header =
            wav_header(*w.wav, static_cast<uint32_t>(w.file_size - w.header));
        err = w.write_at(header, 0);
    }
    // Closed after an error too. The first error is the one reported, but a failed close alone
    // also fails the recording, as some file systems report late write errors there.
    const int closed = w.close_fd();
    if (err == 0)
        err = closed;
    if (err != 0)
        return recording_writer_os_fail(err);
    // Writes to an open descriptor still succeed after its name has been deleted, so the loss
    // would not have shown before.
    if (!something_at(w.part_path))
        return fail(fmt::format("recording file missing: {}", w.part_path.string()));
    return rename_without_replacing(w.part_path, w.final_path);
}

bool RecordingWriter::failing() const {
    return impl_->failing;
}

void RecordingWriter::discard() {
    // Leaves the writer spent, as finish() does.
    impl_->close_fd();
    ::unlink(impl_->part_path.c_str());
}

uint64_t RecordingWriter::samples_written() const {
    // A failed flush clears the pending part, so the total can go down between two calls.
    return impl_->committed_samples + impl_->pending_samples;
}

const fs::path &RecordingWriter::final_path() const {
    // The name asked for; the one returned by finish() may carry a number.
    return impl_->final_path;
}
const fs::path &RecordingWriter::part_path() const {
    return impl_->part_path;
}
uint32_t RecordingWriter::sample_rate() const {
    return impl_->rate;
}
bool RecordingWriter::is_wav() const {
    return impl_->wav.has_value();
}
uint64_t RecordingWriter::bytes_written() const {
    return impl_->data_bytes();
}

} // namespace zorvi::audio
