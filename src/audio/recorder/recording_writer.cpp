#include "audio/recorder/recording_writer.hpp"

#include "audio/encoders/mp3/mp3_encoder.hpp"
#include "audio/encoders/pcm_convert.hpp"
#include "platform/net/tcp_stream.hpp"
#include "records/text/escape.hpp"

#include <fmt/format.h>

#include <cerrno>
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

std::unexpected<Error> os_fail(int err) {
    return fail(platform::net::os_error_text(err));
}

bool something_at(const fs::path &p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

fs::path numbered(const fs::path &wanted, unsigned n) {
    if (n == 0)
        return wanted;
    return wanted.parent_path() /
           fmt::format("{}_{}{}", wanted.stem().string(), n, wanted.extension().string());
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

bool is_wav_format(std::string_view format) {
    if (format.size() != 3)
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(format[0]) == 'w' && lower(format[1]) == 'a' && lower(format[2]) == 'v';
}

std::string_view recording_extension(std::string_view format) {
    return is_wav_format(format) ? "wav" : "mp3";
}

fs::path part_path_of(const fs::path &final_path) {
    return final_path.parent_path() / (final_path.filename().string() + ".part");
}

fs::path free_recording_path(const fs::path &wanted) {
    for (unsigned n = 0;; ++n) {
        fs::path candidate = numbered(wanted, n);
        if (!something_at(candidate) && !something_at(part_path_of(candidate)))
            return candidate;
    }
}

Result<fs::path> rename_without_replacing(const fs::path &from, const fs::path &to) {
    for (unsigned n = 0;; ++n) {
        fs::path candidate = numbered(to, n);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) ==
            0)
            return candidate;
        const int err = errno;
        if (err == EEXIST)
            continue;
        if (err != EINVAL && err != ENOSYS)
            return os_fail(err);
        // A file system without the no-replace rename: a hard link fails the same way.
        if (::link(from.c_str(), candidate.c_str()) == 0) {
            ::unlink(from.c_str());
            return candidate;
        }
        if (errno == EEXIST)
            continue;
        if (something_at(candidate))
            continue;
        if (std::rename(from.c_str(), candidate.c_str()) != 0)
            return os_fail(errno);
        return candidate;
    }
}

std::string sanitize_program_title(std::string_view title) {
    std::string out;
    records::text::replace_non_alnum_with_underscore(title, out);
    const size_t first = out.find_first_not_of('_');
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

struct RecordingWriter::Impl {
    fs::path final_path;
    fs::path part_path;
    uint32_t rate = 48000;
    uint64_t bytes = 0;
    uint64_t samples = 0;
    // MP3
    std::unique_ptr<Mp3Encoder> mp3;
    // Declared before the file so it outlives the stream that writes through it.
    std::unique_ptr<char[]> file_buffer;
    File file;
    // WAV
    std::optional<WavWriter> wav;
    std::vector<int16_t> scratch;
};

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
    if (is_wav_format(format)) {
        WavFormat f;
        f.channels = 2;
        f.sample_rate = impl->rate;
        f.bits_per_sample = 16;
        auto wav = WavWriter::in_file(impl->part_path, f);
        if (!wav)
            return std::unexpected(wav.error());
        wav->set_size_field_max(wav_size_field_max);
        impl->wav.emplace(std::move(*wav));
    } else {
        std::FILE *f = std::fopen(impl->part_path.c_str(), "wb");
        if (!f)
            return os_fail(errno);
        impl->file.reset(f);
        // Without a buffer of our own the C library keeps its block-sized one and ignores the size.
        impl->file_buffer = std::make_unique<char[]>(kFileBuffer);
        std::setvbuf(f, impl->file_buffer.get(), _IOFBF, kFileBuffer);
        impl->mp3 = std::make_unique<Mp3Encoder>(bitrate_kbps, 3);
        impl->mp3->configure(impl->rate, 2);
    }
    return RecordingWriter(std::move(impl));
}

Result<void> RecordingWriter::write_block(std::span<const float> samples) {
    Impl &w = *impl_;
    if (samples.empty())
        return {};
    if (w.wav) {
        w.scratch.resize(samples.size());
        floats_to_pcm16(samples, w.scratch.data());
        if (auto r = w.wav->write_pcm16(w.scratch); !r)
            return r;
        w.bytes += 2 * samples.size();
        return {};
    }
    if (!w.file)
        return fail("recording already finished");
    const std::vector<uint8_t> bytes = w.mp3->encode(samples);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), w.file.get()) != bytes.size())
        return os_fail(errno);
    w.bytes += bytes.size();
    w.samples += samples.size();
    return {};
}

uint64_t RecordingWriter::samples_left() const {
    if (impl_->wav)
        return impl_->wav->data_bytes_left() / 2;
    return std::numeric_limits<uint64_t>::max();
}

Result<fs::path> RecordingWriter::finish() {
    Impl &w = *impl_;
    Result<void> done;
    if (w.wav) {
        done = w.wav->finalize();
        w.wav.reset(); // closes the file
    } else if (w.file) {
        // LAME holds nothing before the first samples (and complains when asked to flush).
        const std::vector<uint8_t> tail = w.samples ? w.mp3->flush() : std::vector<uint8_t>();
        if (!tail.empty() && std::fwrite(tail.data(), 1, tail.size(), w.file.get()) != tail.size())
            done = os_fail(errno);
        w.bytes += tail.size();
        std::FILE *f = w.file.release();
        const bool flushed = std::fflush(f) == 0;
        const int err = errno;
        const bool closed = std::fclose(f) == 0;
        if (done && !(flushed && closed))
            done = os_fail(flushed ? errno : err);
        w.mp3.reset();
    } else {
        return fail("recording already finished");
    }
    if (!done)
        return std::unexpected(done.error());
    if (!something_at(w.part_path))
        return fail(fmt::format("recording file missing: {}", w.part_path.string()));
    return rename_without_replacing(w.part_path, w.final_path);
}

const fs::path &RecordingWriter::final_path() const {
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
    return impl_->bytes;
}

} // namespace zorvi::audio
