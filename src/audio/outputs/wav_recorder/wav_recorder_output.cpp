/*
 * Records float blocks into a WAV file and moves on to a new file when the size limit is reached.
 * start opens a file with a header for no data, write_pcm converts and appends, and finalize
 * rewrites the header with the real length, so each file has to pass through it before it is
 * closed. Rolling over is finish followed by open under the next free name. If that open fails, a
 * flag makes the following write_pcm try again, until stop clears it.
 */
#include "audio/outputs/wav_recorder/wav_recorder_output.hpp"

#include "audio/encoders/pcm_convert.hpp"
#include "platform/log.hpp"
#include "platform/net/tcp_stream.hpp"
#include "platform/text/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace zorvi::audio {
namespace {

constexpr std::string_view kWavRecorderOutputLog = "app_lib::audio::outputs::wav_recorder::output";

std::string text_of(const std::filesystem::path &path) {
    return platform::text::lossy_utf8(path.native());
}

// symlink_status does not follow links, so a link whose target is missing still counts as a taken
// name.
bool exists_at(const std::filesystem::path &path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

} // namespace

// For "show.wav" it tries "show_1.wav", then "show_2.wav". Callers here pass the configured path
// and not the current one, so the numbers do not pile up as "show_1_1.wav".
std::filesystem::path next_free_path(const std::filesystem::path &path) {
    const auto parent = path.parent_path();
    const std::string stem = path.stem().string();
    const std::string ext = path.extension().string();
    for (unsigned n = 1;; ++n) {
        auto candidate = parent / fmt::format("{}_{}{}", stem, n, ext);
        if (!exists_at(candidate))
            return candidate;
    }
}

// The initializers read path_ because the parameter has been moved from. Members are initialized
// in declaration order, so path_ must stay declared ahead of id_, current_ and current_id_.
WavRecorderOutput::WavRecorderOutput(std::filesystem::path path, uint32_t sample_rate,
                                     uint16_t bit_depth, uint8_t channels, uint64_t size_field_max)
    : path_(std::move(path)), id_(text_of(path_)), sample_rate_(sample_rate), bit_depth_(bit_depth),
      channels_(channels), size_field_max_(size_field_max), current_(path_), current_id_(id_) {}

WavFormat WavRecorderOutput::format() const {
    WavFormat f;
    f.channels = channels_;
    f.sample_rate = sample_rate_;
    f.bits_per_sample = bit_depth_;
    // Must agree with write_run, which stores raw floats at 32 bits and integers at the other
    // depths.
    f.kind = bit_depth_ == 32 ? WavSampleKind::Float : WavSampleKind::Int;
    return f;
}

uint64_t WavRecorderOutput::data_bytes() const {
    const uint64_t header = format().header_bytes();
    return file_ && file_->end() > header ? file_->end() - header : 0;
}

std::optional<uint64_t> WavRecorderOutput::bytes_stored() const {
    return stored_before_ + (file_ ? file_->stored() : 0);
}

// Members change only after the new file holds its header. A failure before that leaves the
// previous state alone: created_ stays false after a failed first start, so the next start tries
// the configured name again.
Result<void> WavRecorderOutput::open(const std::filesystem::path &path) {
    const std::string id = text_of(path);
    auto cannot_create = [&](std::string_view why) {
        return fail(fmt::format("WavWriter cannot create '{}': {}", id, why));
    };
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return fail(platform::net::os_error_text(ec.value()));
    }
    const WavFormat f = format();
    if (auto ok = wav_format_check(f); !ok)
        return cannot_create(ok.error().text());
    auto opened = BufferedFile::open(path, false);
    if (!opened)
        return cannot_create(opened.error().text());
    // The header must be on the disk: a file that holds less is no recording.
    auto written = opened->write(wav_header(f));
    if (written)
        written = opened->flush();
    if (!written) {
        opened->discard();
        return cannot_create(written.error().text());
    }
    if (file_)
        (void)finalize(); // this output never leaves a file with zero sizes
    file_.emplace(std::move(*opened));
    created_ = true;
    reopen_pending_ = false;
    current_ = path;
    current_id_ = id;
    log::info(kWavRecorderOutputLog, "[wav_recorder] opened '{}' ({}-bit, {}Hz, {}ch)", current_id_,
              bit_depth_, sample_rate_, channels_);
    return {};
}

Result<void> WavRecorderOutput::start() {
    return open(created_ ? next_free_path(path_) : path_);
}

// Needs an open file. A failed flush does not end it early, since the header still has to describe
// what did reach the file; the first error is the one returned.
Result<void> WavRecorderOutput::finalize() {
    const WavFormat f = format();
    auto result = file_->flush();
    // What the disk refused is gone; the header describes what the file holds, whole frames.
    (void)file_->take_unwritten();
    const uint64_t header = f.header_bytes();
    uint64_t data = file_->size() > header ? file_->size() - header : 0;
    // Drops a partial frame from the announced length. With 16-bit stereo a frame is 4 bytes, so
    // 1003 data bytes are written into the header as 1000.
    data -= data % f.block_align();
    auto rewritten = file_->write_at(0, wav_header(f, static_cast<uint32_t>(data)));
    if (result && !rewritten)
        result = rewritten;
    // Added before the reset, so that bytes_stored goes on counting this file once it is closed.
    stored_before_ += file_->stored();
    file_.reset();
    return result;
}

void WavRecorderOutput::finish() {
    const std::string id = current_id_;
    if (auto done = finalize(); done)
        log::info(kWavRecorderOutputLog, "[wav_recorder] finalized '{}'", id);
    else
        log::error(kWavRecorderOutputLog, "[wav_recorder] finalize error for '{}': {}", id,
                   done.error().text());
}

Result<void> WavRecorderOutput::roll() {
    const std::string full = current_id_;
    finish();
    // Set ahead of open, which clears it on success. If open fails the flag stays, and write_pcm
    // retries with its next block.
    reopen_pending_ = true;
    const auto next = next_free_path(path_);
    log::info(kWavRecorderOutputLog,
              "[wav_recorder] '{}' reached the WAV size limit; continuing in '{}'", full,
              text_of(next));
    return open(next);
}

// Converts one run to the file's sample layout and appends it. The work buffers are members, so
// their capacity is reused from block to block.
Result<void> WavRecorderOutput::write_run(std::span<const float> samples) {
    bytes_.clear();
    if (bit_depth_ == 32) {
        const auto *p = reinterpret_cast<const uint8_t *>(samples.data());
        bytes_.assign(p, p + samples.size_bytes());
    } else if (bit_depth_ == 16) {
        pcm16_.resize(samples.size());
        floats_to_pcm16(samples, pcm16_.data());
        const auto *p = reinterpret_cast<const uint8_t *>(pcm16_.data());
        bytes_.assign(p, p + pcm16_.size() * sizeof(int16_t));
    } else {
        // 8 and 24 bits get values of their own depth, not 16-bit ones in a wider container.
        ints_.resize(samples.size());
        floats_to_pcm_int(samples, bit_depth_, ints_.data());
        wav_pack_ints(format(), ints_, bytes_);
    }
    if (auto written = file_->write(bytes_); !written)
        return fail(fmt::format("WavWriter cannot write sample: {}", written.error().text()));
    return {};
}

Result<void> WavRecorderOutput::write_pcm(const TapBlock &block) {
    if (reopen_pending_)
        if (auto opened = open(next_free_path(path_)); !opened)
            return opened;
    // Before start or after stop a block is dropped and reported as success.
    if (!file_)
        return {};
    const WavFormat f = format();
    const uint64_t width = f.bytes_per_sample();
    const uint64_t limit = wav_data_limit(f, size_field_max_);
    std::span<const float> rest(block.samples);
    while (!rest.empty()) {
        const uint64_t in_hand = data_bytes();
        // Counts single samples, not frames. With a limit of 1000 bytes, 996 in hand and 2-byte
        // samples, 2 samples fit; the next pass finds no room and rolls, and the rest of the block
        // goes into the new file.
        const uint64_t fit = (limit > in_hand ? limit - in_hand : 0) / width;
        if (fit == 0) {
            // Without this test a limit too small for any sample would roll through empty files
            // forever.
            if (in_hand == 0) // not even one frame fits a file
                return fail("WavWriter cannot write sample: WAV size limit reached");
            if (auto rolled = roll(); !rolled)
                return rolled;
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(rest.size(), fit));
        if (auto written = write_run(rest.first(n)); !written)
            return written;
        rest = rest.subspan(n);
    }
    return {};
}

void WavRecorderOutput::stop() {
    // Cleared so that a block arriving after stop cannot open a new file.
    reopen_pending_ = false;
    if (file_)
        finish();
}

} // namespace zorvi::audio
