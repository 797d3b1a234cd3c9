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

bool exists_at(const std::filesystem::path &path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

} // namespace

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

WavRecorderOutput::WavRecorderOutput(std::filesystem::path path, uint32_t sample_rate,
                                     uint16_t bit_depth, uint8_t channels, uint64_t size_field_max)
    : path_(std::move(path)), id_(text_of(path_)), sample_rate_(sample_rate), bit_depth_(bit_depth),
      channels_(channels), size_field_max_(size_field_max), current_(path_), current_id_(id_) {}

WavFormat WavRecorderOutput::format() const {
    WavFormat f;
    f.channels = channels_;
    f.sample_rate = sample_rate_;
    f.bits_per_sample = bit_depth_;
    f.kind = bit_depth_ == 32 ? WavSampleKind::Float : WavSampleKind::Int;
    return f;
}

Result<void> WavRecorderOutput::open(const std::filesystem::path &path) {
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return fail(platform::net::os_error_text(ec.value()));
    }
    const std::string id = text_of(path);
    auto made = WavWriter::in_file(path, format());
    if (!made)
        return fail(fmt::format("WavWriter cannot create '{}': {}", id, made.error().text()));
    made->set_size_field_max(size_field_max_);
    if (writer_) {
        // Sizes written, failures ignored: this output never leaves a file with zero sizes.
        (void)writer_->finalize();
        writer_.reset();
    }
    writer_.emplace(std::move(*made));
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

void WavRecorderOutput::finish(WavWriter &writer, const std::string &id) {
    if (auto done = writer.finalize(); done)
        log::info(kWavRecorderOutputLog, "[wav_recorder] finalized '{}'", id);
    else
        log::error(kWavRecorderOutputLog, "[wav_recorder] finalize error for '{}': {}", id,
                   done.error().text());
}

Result<void> WavRecorderOutput::roll() {
    const std::string full = current_id_;
    finish(*writer_, full);
    writer_.reset();
    reopen_pending_ = true;
    const auto next = next_free_path(path_);
    log::info(kWavRecorderOutputLog,
              "[wav_recorder] '{}' reached the WAV size limit; continuing in '{}'", full,
              text_of(next));
    return open(next);
}

Result<void> WavRecorderOutput::write_run(std::span<const float> samples) {
    Result<void> written;
    if (bit_depth_ == 32) {
        written = writer_->write_floats(samples);
    } else if (bit_depth_ == 16) {
        pcm16_.resize(samples.size());
        floats_to_pcm16(samples, pcm16_.data());
        written = writer_->write_pcm16(pcm16_);
    } else {
        // 8 and 24 bits get values of their own depth, not 16-bit ones in a wider container.
        ints_.resize(samples.size());
        floats_to_pcm_int(samples, bit_depth_, ints_.data());
        written = writer_->write_ints(ints_);
    }
    if (!written)
        return fail(fmt::format("WavWriter cannot write sample: {}", written.error().text()));
    return {};
}

Result<void> WavRecorderOutput::write_pcm(const TapBlock &block) {
    if (reopen_pending_)
        if (auto opened = open(next_free_path(path_)); !opened)
            return opened;
    if (!writer_)
        return {};
    const uint64_t width = writer_->format().bytes_per_sample();
    std::span<const float> rest(block.samples);
    while (!rest.empty()) {
        const uint64_t fit = writer_->data_bytes_left() / width;
        if (fit == 0) {
            if (writer_->data_bytes() == 0) // not even one frame fits a file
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
    reopen_pending_ = false;
    if (!writer_)
        return;
    std::optional<WavWriter> writer = std::exchange(writer_, std::nullopt);
    finish(*writer, current_id_);
}

} // namespace zorvi::audio
