#include "audio/encoders/flac/flac_encoder.hpp"

#include "audio/encoders/pcm_convert.hpp"
#include "platform/log.hpp"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <string>

namespace zorvi::audio {
namespace {

constexpr std::string_view kTarget = "app_lib::audio::encoders::flac::encoder";
constexpr uint8_t kMarker[4] = {'f', 'L', 'a', 'C'};

FLAC__StreamEncoderWriteStatus write_cb(const FLAC__StreamEncoder *, const FLAC__byte buffer[],
                                        size_t bytes, uint32_t samples, uint32_t, void *client) {
    // libFLAC's own metadata ("fLaC", STREAMINFO, VORBIS_COMMENT …) comes with no samples: it
    // is dropped, our STREAMINFO goes in front of the frames at the end.
    if (samples == 0)
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    return static_cast<FlacEncoder *>(client)->on_frame(buffer, bytes)
               ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
               : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

void metadata_cb(const FLAC__StreamEncoder *, const FLAC__StreamMetadata *m, void *client) {
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    const auto &si = m->data.stream_info;
    std::array<uint8_t, 38> b{};
    b[0] = 0x80; // last metadata block, type 0
    b[3] = 34;
    uint8_t *p = b.data() + 4;
    p[0] = static_cast<uint8_t>(si.min_blocksize >> 8);
    p[1] = static_cast<uint8_t>(si.min_blocksize);
    p[2] = static_cast<uint8_t>(si.max_blocksize >> 8);
    p[3] = static_cast<uint8_t>(si.max_blocksize);
    for (int i = 0; i < 3; ++i) {
        p[4 + i] = static_cast<uint8_t>(si.min_framesize >> (16 - 8 * i));
        p[7 + i] = static_cast<uint8_t>(si.max_framesize >> (16 - 8 * i));
    }
    const uint32_t rate = si.sample_rate;
    const uint32_t ch = si.channels - 1;
    const uint32_t bps = si.bits_per_sample - 1;
    const uint64_t total = si.total_samples;
    p[10] = static_cast<uint8_t>(rate >> 12);
    p[11] = static_cast<uint8_t>(rate >> 4);
    p[12] = static_cast<uint8_t>(((rate & 0xF) << 4) | (ch << 1) | (bps >> 4));
    p[13] = static_cast<uint8_t>(((bps & 0xF) << 4) | ((total >> 32) & 0xF));
    for (int i = 0; i < 4; ++i)
        p[14 + i] = static_cast<uint8_t>(total >> (24 - 8 * i));
    std::copy(std::begin(si.md5sum), std::end(si.md5sum), p + 18);
    static_cast<FlacEncoder *>(client)->on_stream_info(b);
}

FLAC__StreamEncoder *raw(FlacHandle *h) {
    return reinterpret_cast<FLAC__StreamEncoder *>(h);
}

std::string state_text(FlacHandle *e) {
    return FLAC__stream_encoder_get_resolved_state_string(raw(e));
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

void FlacEncoder::reset() {
    if (flac_) {
        discarding_ = true;
        FLAC__stream_encoder_delete(raw(flac_));
        flac_ = nullptr;
        discarding_ = false;
    }
    frames_.reset();
    stream_info_.reset();
    pcm_.clear();
    failed_ = false;
}

bool FlacEncoder::on_frame(const uint8_t *bytes, std::size_t size) {
    if (discarding_)
        return true;
    if (failed_ || !frames_)
        return false;
    if (auto r = frames_->append({bytes, size}); !r) {
        log::error(kTarget, "[flac] bitstream write error: {}", r.error().text());
        failed_ = true;
        return false;
    }
    return true;
}

void FlacEncoder::on_stream_info(const std::array<uint8_t, 38> &block) {
    stream_info_ = block;
}

bool FlacEncoder::start() {
    auto spill = SpillFile::create();
    if (!spill) {
        log::error(kTarget, "[flac] bitstream write error: {}", spill.error().text());
        return false;
    }
    frames_.emplace(std::move(*spill));
    flac_ = reinterpret_cast<FlacHandle *>(FLAC__stream_encoder_new());
    if (!flac_) {
        log::error(kTarget, "[flac] encode error: {}", "cannot allocate the encoder");
        return false;
    }
    if (auto set =
            apply_flac_settings(flac_, FLAC_SETTINGS, sample_rate_, channels_, bits_per_sample_);
        !set) {
        log::error(kTarget, "[flac] invalid encoder config: {}", set.error().text());
        return false;
    }
    const auto status =
        FLAC__stream_encoder_init_stream(raw(flac_), write_cb, nullptr, nullptr, metadata_cb, this);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        std::string why = FLAC__StreamEncoderInitStatusString[status];
        if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR)
            why += ": " + state_text(flac_);
        log::error(kTarget, "[flac] invalid encoder config: {}", why);
        return false;
    }
    return true;
}

std::vector<uint8_t> FlacEncoder::encode(std::span<const float> samples) {
    if (samples.empty() || failed_)
        return {};
    if (!flac_ && !start()) {
        failed_ = true;
        return {};
    }
    const std::size_t carried = pcm_.size();
    pcm_.resize(carried + samples.size());
    floats_to_pcm_int(samples, bits_per_sample_, pcm_.data() + carried);
    const std::size_t frames = pcm_.size() / channels_;
    if (frames > 0 && !FLAC__stream_encoder_process_interleaved(raw(flac_), pcm_.data(),
                                                                static_cast<uint32_t>(frames))) {
        if (!failed_) // a failed frame write has said why
            log::error(kTarget, "[flac] encode error: {}", state_text(flac_));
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
    if (!flac_ || failed_) {
        reset();
        return;
    }
    if (!FLAC__stream_encoder_finish(raw(flac_))) {
        if (!failed_)
            log::error(kTarget, "[flac] encode error: {}", state_text(flac_));
        reset();
        return;
    }
    if (failed_ || !stream_info_) {
        if (!failed_)
            log::error(kTarget, "[flac] bitstream write error: {}",
                       "no STREAMINFO from the encoder");
        reset();
        return;
    }
    std::vector<uint8_t> piece(std::begin(kMarker), std::end(kMarker));
    piece.insert(piece.end(), stream_info_->begin(), stream_info_->end());
    const uint64_t total = frames_->size();
    uint64_t at = 0;
    for (;;) {
        const std::size_t head = piece.size();
        piece.resize(head + std::min<uint64_t>(kTailPieceBytes - head, total - at));
        auto got = frames_->read_at(at, std::span(piece).subspan(head));
        if (!got) {
            log::error(kTarget, "[flac] bitstream write error: {}", got.error().text());
            break;
        }
        piece.resize(head + *got);
        at += *got;
        if (!piece.empty())
            sink(std::move(piece));
        if (*got == 0 || at >= total)
            break;
        piece.clear();
    }
    reset();
}

} // namespace zorvi::audio
