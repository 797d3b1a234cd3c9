/*
 * Turns float samples into integers, has libFLAC encode them, and collects the frames in a spill
 * file until the stream ends. The first non-empty encode() starts the stream; frames come back
 * through on_frame() while process() or finish() runs. flush_into() then writes the header ahead
 * of the stored frames, since sizes, total and MD5 are known only after finish(). A failure sets
 * failed_, which blocks further work until reset() clears it.
 */
#include "audio/encoders/flac/flac_encoder.hpp"

#include "audio/encoders/pcm_convert.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace zorvi::audio {
namespace {

constexpr std::string_view kFlacEncoderLog = "app_lib::audio::encoders::flac::encoder";
constexpr uint8_t kMarker[4] = {'f', 'L', 'a', 'C'};

// The STREAMINFO block, header and body, marked as the last metadata block.
std::array<uint8_t, 38> stream_info_block(const FlacFrameEncoder::StreamInfo &si) {
    std::array<uint8_t, 38> b{};
    b[0] = 0x80; // last metadata block, type 0
    // The body length is a 24-bit big-endian field; 34 fits its last byte, and b[1] and b[2] stay
    // zero.
    b[3] = 34;
    uint8_t *p = b.data() + 4;
    p[0] = static_cast<uint8_t>(si.min_blocksize >> 8);
    p[1] = static_cast<uint8_t>(si.min_blocksize);
    p[2] = static_cast<uint8_t>(si.max_blocksize >> 8);
    p[3] = static_cast<uint8_t>(si.max_blocksize);
    // Both frame sizes are 24-bit big-endian, so the shifts run 16, 8, 0.
    for (int i = 0; i < 3; ++i) {
        p[4 + i] = static_cast<uint8_t>(si.min_framesize >> (16 - 8 * i));
        p[7 + i] = static_cast<uint8_t>(si.max_framesize >> (16 - 8 * i));
    }
    const uint32_t rate = si.sample_rate;
    const uint32_t ch = si.channels - 1;
    const uint32_t bps = si.bits_per_sample - 1;
    const uint64_t total = si.total_samples;
    // Packs 20 bits of rate, 3 of channels less one, 5 of bits less one and 36 of total samples
    // across byte borders. 48000 Hz, stereo, 16 bits gives 0B B8 02, then F in the high half of
    // p[13].
    p[10] = static_cast<uint8_t>(rate >> 12);
    p[11] = static_cast<uint8_t>(rate >> 4);
    p[12] = static_cast<uint8_t>(((rate & 0xF) << 4) | (ch << 1) | (bps >> 4));
    // The low half holds the top 4 of the total's 36 bits; the loop below writes the other 32.
    p[13] = static_cast<uint8_t>(((bps & 0xF) << 4) | ((total >> 32) & 0xF));
    for (int i = 0; i < 4; ++i)
        p[14 + i] = static_cast<uint8_t>(total >> (24 - 8 * i));
    std::copy(si.md5.begin(), si.md5.end(), p + 18);
    return b;
}

} // namespace

FlacEncoder::FlacEncoder(uint32_t bits_per_sample)
    : bits_per_sample_(bits_per_sample == 24 ? 24 : 16) {}

FlacEncoder::~FlacEncoder() {
    reset();
}

void FlacEncoder::configure(uint32_t sample_rate, uint8_t channels) {
    sample_rate_ = sample_rate;
    channels_ = channels;
    reset();
}

// Returns to the state before the first encode(), keeping rate, channels and bit depth. Clearing
// failed_ lets the next stream start after a lost one.
void FlacEncoder::reset() {
    flac_.reset(); // an unfinished stream's last frames reach no sink
    frames_.reset();
    pcm_.clear();
    failed_ = false;
}

// Runs inside libFLAC's process and finish calls. An error cannot be returned from here, so it is
// left in failed_ for encode() and flush_into() to find.
void FlacEncoder::on_frame(std::span<const uint8_t> bytes) {
    if (failed_ || !frames_)
        return;
    if (auto r = frames_->append(bytes); !r) {
        log::error(kFlacEncoderLog, "[flac] bitstream write error: {}", r.error().text());
        failed_ = true; // libFLAC goes on, but nothing more is kept or handed out
    }
}

bool FlacEncoder::start() {
    auto spill = SpillFile::create();
    if (!spill) {
        log::error(kFlacEncoderLog, "[flac] bitstream write error: {}", spill.error().text());
        return false;
    }
    // The spill file is in place before the encoder exists, so on_frame() has somewhere to write
    // from the first frame on.
    frames_.emplace(std::move(*spill));
    auto made = FlacFrameEncoder::create(
        FLAC_SETTINGS, sample_rate_, channels_, bits_per_sample_,
        [this](std::span<const uint8_t> bytes, uint32_t) { on_frame(bytes); });
    if (!made) {
        log::error(kFlacEncoderLog, "[flac] invalid encoder config: {}", made.error().text);
        return false;
    }
    if (auto begun = (*made)->begin(); !begun) {
        log::error(kFlacEncoderLog, "[flac] invalid encoder config: {}", begun.error().text());
        return false;
    }
    // Stored only once begin() has succeeded, so a non-null flac_ means a running stream.
    flac_ = std::move(*made);
    return true;
}

std::vector<uint8_t> FlacEncoder::encode(std::span<const float> samples) {
    if (samples.empty() || failed_)
        return {};
    if (!flac_ && !start()) {
        // Without this each later call would try to start again and log the same error.
        failed_ = true;
        return {};
    }
    // New samples go behind those kept from the last call. In stereo, 1 kept and 6 new make 7:
    // three frames are encoded and one sample stays.
    const std::size_t carried = pcm_.size();
    pcm_.resize(carried + samples.size());
    floats_to_pcm_int(samples, bits_per_sample_, pcm_.data() + carried);
    const std::size_t frames = pcm_.size() / channels_;
    if (!flac_->process(pcm_, static_cast<uint32_t>(frames))) {
        log::error(kFlacEncoderLog, "[flac] encode error: {}", flac_->state_text());
        failed_ = true;
        return {};
    }
    // A sample of an unfinished frame waits for the rest of it.
    pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(frames * channels_));
    return {};
}

std::vector<uint8_t> FlacEncoder::flush() {
    std::vector<uint8_t> out;
    flush_into(
        [&](std::vector<uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    return out;
}

void FlacEncoder::flush_into(const TailSink &sink) {
    // With no stream started there is nothing to hand out, so the sink is not called at all.
    if (!flac_ || failed_) {
        reset();
        return;
    }
    if (!flac_->finish()) {
        // If failed_ is set, on_frame() has already logged the cause.
        if (!failed_)
            log::error(kFlacEncoderLog, "[flac] encode error: {}", flac_->state_text());
        reset();
        return;
    }
    // Checked again because finish() delivers the last frames, and storing them may have failed.
    if (failed_ || !flac_->stream_info()) {
        if (!failed_)
            log::error(kFlacEncoderLog, "[flac] bitstream write error: {}",
                       "no STREAMINFO from the encoder");
        reset();
        return;
    }
    const auto info = stream_info_block(*flac_->stream_info());
    std::vector<uint8_t> piece(std::begin(kMarker), std::end(kMarker));
    piece.insert(piece.end(), info.begin(), info.end());
    const uint64_t total = frames_->size();
    uint64_t at = 0;
    for (;;) {
        const std::size_t head = piece.size();
        // The first piece already holds 42 header bytes, so it reads that much less; later pieces
        // start empty. kTailPieceBytes must not be below 42, or the subtraction wraps.
        piece.resize(head + std::min<uint64_t>(kTailPieceBytes - head, total - at));
        auto got = frames_->read_at(at, std::span(piece).subspan(head));
        if (!got) {
            log::error(kFlacEncoderLog, "[flac] bitstream write error: {}", got.error().text());
            break;
        }
        // A read may return fewer bytes than asked for; this cuts off the unfilled end.
        piece.resize(head + *got);
        at += *got;
        if (!piece.empty())
            sink(std::move(piece));
        // A read of nothing ends the loop too; otherwise it would never reach the total.
        if (*got == 0 || at >= total)
            break;
        // The vector was moved from and its contents are unspecified; clearing makes the next head
        // 0.
        piece.clear();
    }
    reset();
}

} // namespace zorvi::audio
