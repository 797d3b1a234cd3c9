/*
 * Gathers float samples into 960-sample frames per channel, encodes each with libopus and wraps
 * each packet in an Ogg page. configure must run first: it draws the serial, creates the libopus
 * encoder and prepares the two header pages. encode sends those pages ahead of the first audio,
 * reduces wide input to two channels, resamples if needed and leaves what does not fill a frame in
 * pending_. flush pads that rest and marks the last page as the end of the stream. Without a
 * libopus handle both return nothing.
 */
#include "audio/encoders/opus/opus_encoder.hpp"

#include "audio/encoders/opus/ogg_page.hpp"
#include "platform/log.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace zorvi::audio {
namespace {

constexpr std::string_view kOpusEncoderLog = "app_lib::audio::encoders::opus::encoder";
// Far below the 65025-byte limit of a one-packet page.
constexpr int kMaxPacketBytes = 4000;
constexpr std::string_view kVendor = "zorvi-desktop";
// The header gives the value as a plain number, so that it need not include opus.h; this ties it
// to libopus.
static_assert(OpusEncoder::kApplication == OPUS_APPLICATION_AUDIO);

std::string opus_error(std::string_view call, int code) {
    return fmt::format("{}: {}", call, opus_strerror(code));
}

void opus_encoder_put_le(std::vector<uint8_t> &out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_text(std::vector<uint8_t> &out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace

// Takes 5 % plus 11200 bit/s off the profile rate, with a floor of 24000: 128 kbps gives 128000 -
// 17600 = 110400, and 32 kbps, which would give 19200, gets 24000.
int32_t opus_target_bitrate(uint32_t bitrate_kbps) {
    const int64_t kbps = std::clamp<uint32_t>(bitrate_kbps, 8, 510);
    const int64_t target = kbps * 1000 - (kbps * 50 + 11200);
    return static_cast<int32_t>(std::clamp<int64_t>(std::max<int64_t>(24000, target),
                                                    std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

OpusEncoder::OpusEncoder(uint32_t bitrate_kbps, RandomSource random)
    : random_(random), bitrate_kbps_(std::clamp<uint32_t>(bitrate_kbps, 8, 510)) {}

OpusEncoder::~OpusEncoder() {
    replace_handle(nullptr);
}

// Owns the switch of handles: the old one is destroyed first, and null just releases it.
void OpusEncoder::replace_handle(::OpusEncoder *fresh) {
    if (opus_)
        opus_encoder_destroy(opus_);
    opus_ = fresh;
}

void OpusEncoder::configure(uint32_t sample_rate, uint8_t channels) {
    input_rate_ = sample_rate;
    channels_ = channels;
    input_stride_ = std::max<uint8_t>(channels, 1);
    // Mono stays mono; two or more input channels are encoded as stereo.
    stream_channels_ = input_stride_ == 1 ? 1 : 2;
    pending_.clear();
    resampler_.reset(sample_rate, stream_channels_);
    // Granule positions include the pre-skip, so the first audio page carries 3840 + 960 = 4800.
    granule_ = kPreSkip;
    sequence_ = 0;
    header_sent_ = false;

    // Without a serial that nobody can predict there is no stream at all.
    uint32_t serial = 0;
    // On failure both the handle and the header pages go, so encode, flush and stream_header all
    // return empty.
    if (auto drawn = random_(&serial, sizeof serial); !drawn) {
        log::error(kOpusEncoderLog, "[opus] failed to create encoder: {}", drawn.error().text());
        replace_handle(nullptr);
        header_pages_.clear();
        return;
    }
    serial_ = serial;

    int err = OPUS_OK;
    ::OpusEncoder *fresh = opus_encoder_create(static_cast<opus_int32>(kSampleRate),
                                               stream_channels_, kApplication, &err);
    if (!fresh || err != OPUS_OK) {
        log::error(kOpusEncoderLog, "[opus] failed to create encoder: {}",
                   opus_error("opus_encoder_create", err));
        if (fresh)
            opus_encoder_destroy(fresh);
        replace_handle(nullptr);
    } else {
        int rc = opus_encoder_ctl(fresh, OPUS_SET_BITRATE(opus_target_bitrate(bitrate_kbps_)));
        // A refused setting is only logged; the encoder is still used with what libopus has in its
        // place.
        if (rc != OPUS_OK)
            log::warn(kOpusEncoderLog, "[opus] set_bitrate failed: {}",
                      opus_error("opus_encoder_ctl(OPUS_SET_BITRATE)", rc));
        rc = opus_encoder_ctl(fresh, OPUS_SET_VBR(0));
        if (rc != OPUS_OK)
            log::warn(kOpusEncoderLog, "[opus] set_vbr(false) failed: {}",
                      opus_error("opus_encoder_ctl(OPUS_SET_VBR)", rc));
        replace_handle(fresh);
    }

    build_header_pages();
    log::debug(kOpusEncoderLog,
               "[opus] stream serial=0x{:08x}, {}ch input @ {}Hz (resampled to 48kHz), pre_skip={}",
               serial_, channels_, input_rate_, kPreSkip);
}

// Uses serial_, channels_ and input_rate_, so configure calls it after setting them. input_rate_
// is recorded for information; the stream itself runs at 48 kHz.
void OpusEncoder::build_header_pages() {
    // The channel count byte says what the stream holds, which is the configured count for
    // mono and stereo input.
    const uint8_t head_channels = channels_ == 1 || channels_ == 2 ? channels_ : stream_channels_;
    std::vector<uint8_t> head;
    put_text(head, "OpusHead");
    head.push_back(1); // version
    head.push_back(head_channels);
    opus_encoder_put_le(head, kPreSkip, 2);
    opus_encoder_put_le(head, input_rate_, 4);
    opus_encoder_put_le(head, 0, 2); // output gain
    head.push_back(0);               // channel mapping family

    std::vector<uint8_t> tags;
    put_text(tags, "OpusTags");
    opus_encoder_put_le(tags, kVendor.size(), 4);
    put_text(tags, kVendor);
    opus_encoder_put_le(tags, 0, 4); // user comments

    header_pages_.clear();
    // Page numbers 0 and 1 are used up here, which is why encode starts the audio at 2.
    append_ogg_page(header_pages_, kOggBeginOfStream, 0, serial_, 0, head);
    append_ogg_page(header_pages_, 0x00, 0, serial_, 1, tags);
}

std::vector<uint8_t> OpusEncoder::encode(std::span<const float> samples) {
    if (!opus_)
        return {};
    std::vector<uint8_t> out;
    if (!header_sent_) {
        // Set before any audio is encoded, so the headers go out on the first call even if it
        // fills no frame.
        header_sent_ = true;
        sequence_ = 2;
        out = header_pages_;
    }
    if (input_stride_ > 2) {
        stereo_.clear();
        // Keeps the first two channels of each frame; an incomplete frame at the end is dropped.
        for (size_t i = 0; i + input_stride_ <= samples.size(); i += input_stride_) {
            stereo_.push_back(samples[i]);
            stereo_.push_back(samples[i + 1]);
        }
        // The span now points into stereo_, which must stay unchanged until the samples are in
        // pending_.
        samples = stereo_;
    }
    if (input_rate_ == kSampleRate)
        pending_.insert(pending_.end(), samples.begin(), samples.end());
    else if (samples.size() >= stream_channels_)
        resampler_.process(samples, pending_);
    frame_loop(false, out);
    return out;
}

std::vector<uint8_t> OpusEncoder::flush() {
    if (!opus_)
        return {};
    const size_t frame = stream_channels_ * kFrameSize;
    // Rounds up to whole frames with silence: 1000 waiting stereo samples become 1920.
    if (!pending_.empty() && pending_.size() % frame != 0)
        pending_.resize((pending_.size() / frame + 1) * frame, 0.0f);
    // A stream whose audio ended on a whole frame still needs its end-of-stream page, or
    // readers take the file as cut short: close it with one frame of silence.
    if (pending_.empty() && stream_open_)
        pending_.assign(frame, 0.0f);
    std::vector<uint8_t> out;
    frame_loop(true, out);
    pending_.clear();
    // Drops the interpolation history, so later audio is not blended with what came before the
    // flush.
    resampler_.reset(input_rate_, stream_channels_);
    return out;
}

// Encodes every whole frame in pending_ and leaves the remainder. Consumed samples are counted in
// taken and erased once at the end, which avoids shifting the buffer for each frame.
void OpusEncoder::frame_loop(bool end_of_stream, std::vector<uint8_t> &out) {
    const size_t frame = stream_channels_ * kFrameSize;
    std::array<uint8_t, kMaxPacketBytes> packet;
    size_t taken = 0;
    while (pending_.size() - taken >= frame) {
        const float *pcm = pending_.data() + taken;
        taken += frame;
        // Only the frame that empties pending_ can carry the end mark.
        const uint8_t type =
            end_of_stream && pending_.size() == taken ? kOggEndOfStream : uint8_t{0x00};
        const opus_int32 n = opus_encode_float(opus_, pcm, static_cast<int>(kFrameSize),
                                               packet.data(), kMaxPacketBytes);
        // The frame's samples are dropped, but the granule position and page number stay put, so
        // readers see no gap in the numbering.
        if (n < 0) {
            log::error(kOpusEncoderLog, "[opus] encode error: {}",
                       opus_error("opus_encode_float", static_cast<int>(n)));
            continue;
        }
        // Advanced before the page is written, because a page's position is that of the last
        // sample it completes.
        granule_ += kFrameSize;
        append_ogg_page(out, type, granule_, serial_, sequence_,
                        {packet.data(), static_cast<size_t>(n)});
        ++sequence_;
        stream_open_ = type != kOggEndOfStream;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
}

} // namespace zorvi::audio
