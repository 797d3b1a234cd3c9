#include "audio/outputs/flac_recorder/flac_recorder_output.hpp"

#include "audio/encoders/pcm_convert.hpp"
#include "audio/outputs/wav_recorder/wav_recorder_output.hpp"
#include "platform/log.hpp"
#include "platform/net/tcp_stream.hpp"
#include "platform/text/utf8.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

namespace zorvi::audio {
namespace {

constexpr std::string_view kFlacRecorderOutputLog =
    "app_lib::audio::outputs::flac_recorder::output";
// A last frame shorter than this is padded with silence.
constexpr uint64_t kMinLastFrame = 16;

} // namespace

std::array<uint8_t, 42> flac_recorder_header(uint32_t rate, uint32_t channels, uint32_t bits,
                                             uint64_t total) {
    std::array<uint8_t, 42> b{};
    b[0] = 'f', b[1] = 'L', b[2] = 'a', b[3] = 'C';
    b[4] = 0x80; // the last metadata block, type STREAMINFO
    b[7] = 34;
    uint8_t *p = b.data() + 8;
    p[0] = static_cast<uint8_t>(kFlacRecorderBlock >> 8);
    p[1] = static_cast<uint8_t>(kFlacRecorderBlock);
    p[2] = p[0];
    p[3] = p[1];
    // p[4..9]: minimum and maximum frame size, 0 (not known)
    const uint32_t ch = channels - 1;
    const uint32_t bps = bits - 1;
    total &= (uint64_t{1} << 36) - 1;
    p[10] = static_cast<uint8_t>(rate >> 12);
    p[11] = static_cast<uint8_t>(rate >> 4);
    p[12] = static_cast<uint8_t>(((rate & 0xF) << 4) | ((ch & 0x7) << 1) | ((bps >> 4) & 0x1));
    p[13] = static_cast<uint8_t>(((bps & 0xF) << 4) | (total >> 32));
    for (int i = 0; i < 4; ++i)
        p[14 + i] = static_cast<uint8_t>(total >> (24 - 8 * i));
    // p[18..33]: MD5 signature, zero (not computed)
    return b;
}

FlacRecorderOutput::FlacRecorderOutput(std::filesystem::path path, uint32_t sample_rate,
                                       uint32_t bits_per_sample, uint8_t channels)
    : path_(std::move(path)), id_(platform::text::lossy_utf8(path_.native())),
      sample_rate_(sample_rate), bits_(bits_per_sample), channels_(channels), current_(path_),
      current_id_(id_) {}

FlacRecorderOutput::~FlacRecorderOutput() {
    flac_.reset(); // before the file it writes into
}

uint64_t FlacRecorderOutput::total_samples() const {
    return writer_ ? writer_->stored_units() : closed_samples_;
}

uint64_t FlacRecorderOutput::frames_written() const {
    // Every frame but a last shorter one holds a whole block.
    return (total_samples() + kFlacRecorderBlock - 1) / kFlacRecorderBlock;
}

std::optional<uint64_t> FlacRecorderOutput::bytes_stored() const {
    return stored_before_ + (writer_ ? writer_->stored() : 0);
}

std::string FlacRecorderOutput::disk_error() const {
    return fmt::format("disk write error for '{}': {}", current_id_,
                       writer_->last_error().value_or("unknown error"));
}

void FlacRecorderOutput::on_frame(std::span<const uint8_t> bytes, uint32_t samples) {
    // A refused frame is held for the next write; the caller reports the failure.
    if (writer_)
        (void)writer_->write(bytes, samples);
}

Result<void> FlacRecorderOutput::start() {
    const std::filesystem::path path = created_ ? next_free_path(path_) : path_;
    const std::string id = platform::text::lossy_utf8(path.native());
    auto made = FlacFrameEncoder::create(
        FLAC_SETTINGS, sample_rate_, channels_, bits_,
        [this](std::span<const uint8_t> bytes, uint32_t samples) { on_frame(bytes, samples); });
    if (!made && made.error().what == FlacFrameEncoder::Refusal::Settings)
        return fail(fmt::format("invalid flac encoder config: {}", made.error().text));
    if (!made)
        return fail(fmt::format("invalid flac stream info: {}", made.error().text));
    std::unique_ptr<FlacFrameEncoder> encoder = std::move(*made);
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return fail(platform::net::os_error_text(ec.value()));
    }
    auto opened = BufferedFile::open(path, false);
    if (!opened)
        return std::unexpected(opened.error());
    created_ = true;
    BufferedFile file = std::move(*opened);
    // The header must be on the disk: a file that holds less is no recording.
    auto written = file.write(flac_recorder_header(sample_rate_, channels_, bits_, 0));
    if (written)
        written = file.flush();
    if (!written) {
        file.discard();
        return std::unexpected(written.error());
    }
    if (auto begun = encoder->begin(); !begun) {
        file.discard();
        return fail(
            fmt::format("failed to initialize flac frame buffer: {}", begun.error().text()));
    }

    // Frames reach this output's writer from here on; the old encoder and file go first.
    flac_.reset();
    if (writer_) {
        stored_before_ += writer_->stored();
        writer_.reset();
    }
    writer_.emplace(std::move(file));
    flac_ = std::move(encoder);
    current_ = path;
    current_id_ = id;
    fed_frames_ = 0;
    broken_ = false;
    pcm_.clear();
    log::info(kFlacRecorderOutputLog,
              "[flac_recorder] started continuous recording '{}' ({}-bit, {}Hz, {}ch, "
              "block_size={})",
              current_id_, bits_, sample_rate_, channels_, kFlacRecorderBlock);
    return {};
}

Result<void> FlacRecorderOutput::write_pcm(const TapBlock &block) {
    if (!writer_ || !flac_)
        return {};
    if (broken_)
        return fail(fmt::format("flac encoder stopped for '{}'", current_id_));
    const std::size_t carried = pcm_.size();
    const std::size_t frames = (carried + block.samples.size()) / channels_;
    if (writer_->failing()) {
        (void)writer_->flush(); // the disk may take the held frames again
        // The frames this block may complete, each at most its samples unpacked.
        const std::size_t could_finish = (frames + kFlacRecorderBlock) / kFlacRecorderBlock;
        const std::size_t frame_bytes =
            std::size_t{channels_} * kFlacRecorderBlock * ((bits_ + 7) / 8) + 1024;
        if (writer_->failing() && writer_->hold_room() < could_finish * frame_bytes)
            return fail(disk_error());
    }
    pcm_.resize(carried + block.samples.size());
    floats_to_pcm_int(block.samples, bits_, pcm_.data() + carried);
    if (frames > 0) {
        if (!flac_->process(pcm_, static_cast<uint32_t>(frames))) {
            std::string why =
                fmt::format("encode error for frame {}: {}", frames_written(), flac_->state_text());
            log::error(kFlacRecorderOutputLog, "[flac_recorder] {}", why);
            broken_ = true;
            pcm_.clear();
            return fail(std::move(why));
        }
        fed_frames_ += frames;
        pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(frames * channels_));
    }
    if (writer_->failing())
        return fail(disk_error());
    return {};
}

void FlacRecorderOutput::stop() {
    if (!writer_)
        return;
    if (flac_ && !broken_) {
        // Sample frames not yet in a frame; a last frame has at least 16, padded with zeros.
        const uint64_t waiting = fed_frames_ % kFlacRecorderBlock;
        if (waiting > 0 && waiting < kMinLastFrame) {
            std::vector<int32_t> zeros((kMinLastFrame - waiting) * channels_, 0);
            (void)flac_->process(zeros, static_cast<uint32_t>(kMinLastFrame - waiting));
        }
        (void)flac_->finish();
    }
    flac_.reset();
    pcm_.clear();
    (void)writer_->flush();
    // What the disk refused is gone; the header counts the frames the file holds.
    (void)writer_->take_unwritten();
    closed_samples_ = writer_->stored_units();
    const auto header = flac_recorder_header(sample_rate_, channels_, bits_, closed_samples_);
    (void)writer_->write_at(0, header); // on a failure the old header (total 0) stays
    stored_before_ += writer_->stored();
    writer_.reset();
    log::info(kFlacRecorderOutputLog,
              "[flac_recorder] closed '{}' (wrote {} total samples across {} frames)", current_id_,
              closed_samples_, frames_written());
}

} // namespace zorvi::audio
