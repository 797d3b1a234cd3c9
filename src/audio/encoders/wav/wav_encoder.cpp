/*
 * Gathers a broadcast's float samples in a WavWriter over a spill file and reads the finished file
 * back in pieces at the end. encode() opens the writer on the first samples, converts them when
 * the output is 16-bit and passes them on. flush_into() has the sizes written, hands the pieces to
 * the sink and resets, so the next samples start a new file. Once keeping_ is false, encode()
 * drops its input until reset() runs.
 */
#include "audio/encoders/wav/wav_encoder.hpp"

#include "audio/encoders/pcm_convert.hpp"
#include "platform/log.hpp"

#include <algorithm>

namespace zorvi::audio {
namespace {

constexpr std::string_view kWavEncoderLog = "app_lib::audio::encoders::wav::encoder";

} // namespace

WavEncoder::WavEncoder(uint16_t bits_per_sample, uint64_t size_field_max)
    : bits_per_sample_(bits_per_sample == 32 ? 32 : 16), size_field_max_(size_field_max) {}

void WavEncoder::configure(uint32_t sample_rate, uint8_t channels) {
    sample_rate_ = sample_rate;
    channels_ = channels;
    reset();
}

void WavEncoder::reset() {
    writer_.reset();
    keeping_ = true;
}

bool WavEncoder::open_writer() {
    if (writer_)
        return true;
    WavFormat format{channels_, sample_rate_, bits_per_sample_,
                     bits_per_sample_ == 32 ? WavSampleKind::Float : WavSampleKind::Int};
    auto writer = WavWriter::in_spill_file(format);
    if (!writer) {
        log::error(kWavEncoderLog, "[wav] WavWriter cannot be created: {}", writer.error().text());
        return false;
    }
    writer->set_size_field_max(size_field_max_);
    writer_.emplace(std::move(*writer));
    return true;
}

std::vector<uint8_t> WavEncoder::encode(std::span<const float> samples) {
    if (samples.empty() || !keeping_)
        return {};
    if (!open_writer()) {
        keeping_ = false;
        return {};
    }
    const std::size_t width = bits_per_sample_ / 8;
    // Counted in samples over all channels, not bytes: 64 bytes left at 16 bits give room for 32
    // samples, or 16 stereo frames.
    const std::size_t room = writer_->data_bytes_left() / width;
    const bool cut = samples.size() > room;
    if (cut)
        samples = samples.first(room);
    Result<void> written;
    if (bits_per_sample_ == 32) {
        written = writer_->write_floats(samples);
    } else {
        pcm_.resize(samples.size());
        floats_to_pcm16(samples, pcm_.data());
        written = writer_->write_pcm16(pcm_);
    }
    if (!written) {
        log::error(kWavEncoderLog, "[wav] sample write error: {}", written.error().text());
        keeping_ = false;
    } else if (cut) {
        log::error(kWavEncoderLog,
                   "[wav] WAV size limit reached; later audio of this broadcast is not kept");
        keeping_ = false;
    }
    return {};
}

std::vector<uint8_t> WavEncoder::flush() {
    std::vector<uint8_t> out;
    flush_into(
        [&](std::vector<uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    return out;
}

void WavEncoder::flush_into(const TailSink &sink) {
    // If no samples came, the writer is opened only now and the result is a header without audio.
    if (!open_writer())
        return;
    // A failed finalize is only logged; the bytes that can be read are still handed out.
    if (auto done = writer_->finalize(); !done)
        log::error(kWavEncoderLog, "[wav] finalize error: {}", done.error().text());
    const uint64_t total = writer_->file_bytes();
    for (uint64_t at = 0; at < total;) {
        std::vector<uint8_t> piece(std::min<uint64_t>(kTailPieceBytes, total - at));
        auto got = writer_->read_at(at, piece);
        // A read of 0 bytes before `total` would never advance `at`, so it ends the loop as an
        // error does.
        if (!got || *got == 0) {
            log::error(kWavEncoderLog, "[wav] spill file read error: {}",
                       got ? std::string("file ended early") : got.error().text());
            break;
        }
        // The read may be shorter than asked, so the piece and the offset both follow the returned
        // count.
        piece.resize(*got);
        at += *got;
        sink(std::move(piece));
    }
    reset();
}

} // namespace zorvi::audio
