/*
 * Collects encoded bytes in memory and cuts them into numbered files by byte count. write_encoded
 * fills buffer_; finish_segment stores it under next_sequence_, drops the oldest listed files
 * beyond the limit and publishes a playlist built from listed_. Because the cut follows size
 * alone, the durations in the playlist are nominal, not measured. start comes first, since it
 * creates the folder the later writes go into; stop flushes the remainder and ends the playlist.
 */
#include "audio/outputs/hls/hls_output.hpp"

#include "platform/log.hpp"
#include "platform/net/tcp_stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace zorvi::audio {

using platform::net::os_error_text;
namespace {

constexpr std::string_view kHlsOutputLog = "app_lib::audio::outputs::hls::output";

// Playlists and file names get no line breaks from the settings.
std::string without_line_breaks(std::string text) {
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

// 6 s at 128 kbps gives 6 * 128 * 1000 / 8 = 96000 bytes. A product past 64 bits is capped instead
// of wrapping to a small size, and the result is at least 1 even when either setting is 0.
uint64_t segment_bytes(uint32_t secs, uint32_t kbps) {
    uint64_t product = 0;
    if (__builtin_mul_overflow(uint64_t(secs) * kbps, uint64_t(1000), &product))
        product = UINT64_MAX;
    return std::max<uint64_t>(1, product / 8);
}

// Replaces the file at `path` with `bytes` in one write; the error is the system's text.
Result<void> write_file(const std::filesystem::path &path, std::span<const uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(os_error_text(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from `done`.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            return fail(os_error_text(err));
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return {};
}

} // namespace

// id_ and the segment size read s_, not the moved-from parameter; this relies on s_ being declared
// before both.
HlsOutput::HlsOutput(HlsSettings settings)
    : s_(std::move(settings)), id_(s_.folder.string()),
      bytes_per_segment_(segment_bytes(s_.segment_secs, s_.bitrate_kbps)) {
    s_.base_url = without_line_breaks(std::move(s_.base_url));
    s_.extension = without_line_breaks(std::move(s_.extension));
}

std::string HlsOutput::segment_name(uint64_t sequence) const {
    return fmt::format("seg_{:06}.{}", sequence, s_.extension);
}

Result<void> HlsOutput::start() {
    std::error_code ec;
    std::filesystem::create_directories(s_.folder, ec);
    if (ec)
        return fail(os_error_text(ec.value()));
    // Only bytes that never reached a segment are dropped here.
    buffer_.clear();
    log::info(kHlsOutputLog, "[hls] writing to '{}' ({}-s segments, max {})", id_, s_.segment_secs,
              s_.max_segments);
    return {};
}

// The whole input is appended before the size check, so one call is never split over two segments
// and a segment may run past the limit.
Result<void> HlsOutput::write_encoded(std::span<const uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    if (buffer_.size() >= bytes_per_segment_)
        return finish_segment();
    return {};
}

Result<void> HlsOutput::finish_segment() {
    if (buffer_.empty())
        return {};
    std::filesystem::path path = s_.folder / segment_name(next_sequence_);
    // On failure the bytes, the list and the number stay for the next attempt.
    if (auto written = write_file(path, buffer_); !written)
        return written;
    listed_.emplace_back(next_sequence_, std::move(path));
    ++next_sequence_;
    buffer_.clear();
    if (s_.max_segments > 0) {
        while (listed_.size() > s_.max_segments) {
            // A file that can't be removed still leaves the list, so a failed removal doesn't stop
            // the stream.
            std::error_code ignored;
            std::filesystem::remove(listed_.front().second, ignored);
            listed_.pop_front();
        }
    }
    return write_playlist(false);
}

// With 5 segments kept and 0 to 6 written, the list holds 2 to 6 and the media sequence is 2. The
// target duration is one second above the nominal one, widened to 64 bits so that the largest
// setting can't wrap to 0.
std::string HlsOutput::playlist_text(bool final) const {
    std::string_view base = s_.base_url;
    // Trailing slashes go because the join adds its own: "/live/" gives "/live/seg_000002.mp3".
    while (base.ends_with('/'))
        base.remove_suffix(1);
    std::string out =
        fmt::format("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:{}\n"
                    "#EXT-X-MEDIA-SEQUENCE:{}\n",
                    uint64_t(s_.segment_secs) + 1, listed_.empty() ? 0 : listed_.front().first);
    for (const auto &[sequence, path] : listed_) {
        const std::string name = segment_name(sequence);
        fmt::format_to(std::back_inserter(out), "#EXTINF:{}.000,\n", s_.segment_secs);
        if (s_.base_url.empty())
            fmt::format_to(std::back_inserter(out), "{}\n", name);
        else
            fmt::format_to(std::back_inserter(out), "{}/{}\n", base, name);
    }
    if (final)
        out += "#EXT-X-ENDLIST\n";
    return out;
}

Result<void> HlsOutput::write_playlist(bool final) {
    // The temporary file sits in the same folder, as rename can't cross file systems.
    const std::filesystem::path tmp = s_.folder / "playlist.m3u8.tmp";
    const std::string text = playlist_text(final);
    if (auto written =
            write_file(tmp, std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
        !written)
        return written;
    if (::rename(tmp.c_str(), (s_.folder / "playlist.m3u8").c_str()) != 0)
        return fail(os_error_text(errno));
    return {};
}

// A failed flush is only logged, and the end tag is still written for the segments already listed.
void HlsOutput::stop() {
    if (!buffer_.empty()) {
        if (auto done = finish_segment(); !done)
            log::error(kHlsOutputLog, "[hls] error flushing final segment: {}",
                       done.error().text());
    }
    if (auto done = write_playlist(true); !done)
        log::error(kHlsOutputLog, "[hls] error writing final playlist: {}", done.error().text());
    log::info(kHlsOutputLog, "[hls] finished — {} segments in '{}'", next_sequence_, id_);
}

} // namespace zorvi::audio
