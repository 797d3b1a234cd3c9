/*
 * Each packet passes through scratch_, where libopus writes interleaved samples, into the planar
 * out_, and is then cut at both ends. The pre-skip read in create is counted down in pending_
 * across decode calls, so packets must arrive in stream order. The block handed back is out_
 * itself, which the next decode overwrites.
 */
#include "audio/decoder/opus_track_decoder.hpp"

#include <opus.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace zorvi::audio {

using platform::media::AudioBuffer;
using platform::media::CodecParams;
using platform::media::DecodeError;
using platform::media::Packet;

std::expected<std::unique_ptr<OpusTrackDecoder>, DecodeError>
OpusTrackDecoder::create(const CodecParams &params) {
    uint32_t channels = 0;
    // A channel mask wins over a plain count: mask 0x3 has two bits set and gives 2. An empty mask
    // gives 0, which the range check below refuses.
    if (params.channel_mask)
        channels = static_cast<uint32_t>(std::popcount(*params.channel_mask));
    else if (params.channels)
        channels = *params.channels;
    else
        return std::unexpected(
            DecodeError{DecodeError::Kind::Unsupported, "opus: channel layout required"});
    if (channels != 1 && channels != 2)
        return std::unexpected(
            DecodeError{DecodeError::Kind::Unsupported, "opus: unsupported channel count"});

    std::unique_ptr<OpusTrackDecoder> d(new OpusTrackDecoder());
    int err = OPUS_OK;
    d->dec_ = opus_decoder_create(static_cast<opus_int32>(kRate), static_cast<int>(channels), &err);
    if (!d->dec_ || err != OPUS_OK)
        return std::unexpected(
            DecodeError{DecodeError::Kind::Malformed, "opus: failed to initialize decoder"});

    const auto &x = params.extradata;
    // The pre-skip sits in bytes 10 and 11, low byte first, so 0x38 0x01 gives 312 frames. The
    // size test covers both reads; without this header the container's delay is used.
    if (x.size() >= 12 && std::memcmp(x.data(), "OpusHead", 8) == 0)
        d->pending_ = static_cast<uint32_t>(x[10]) | (static_cast<uint32_t>(x[11]) << 8);
    else
        d->pending_ = params.delay.value_or(0);

    d->params_ = params;
    d->channels_ = channels;
    d->out_ = AudioBuffer(channels, 960, kRate);
    d->empty_ = AudioBuffer(channels, 0, kRate);
    d->sized_for_ = 960;
    return d;
}

OpusTrackDecoder::~OpusTrackDecoder() {
    if (dec_)
        opus_decoder_destroy(dec_);
}

void OpusTrackDecoder::reset() {
    opus_decoder_ctl(dec_, OPUS_RESET_STATE);
    // The pre-skip is not restored, so after a reset only the packets' own trims cut frames.
    pending_ = 0;
}

DecodeResult OpusTrackDecoder::decode(const Packet &packet) {
    auto bytes = packet.data();
    // No data asks libopus to conceal a lost packet.
    int n = opus_decode_float(dec_, bytes.empty() ? nullptr : bytes.data(),
                              static_cast<opus_int32>(bytes.size()), scratch_.data(),
                              static_cast<int>(scratch_.size() / channels_), 0);
    // Nothing has changed out_ or pending_ yet, so a caller may skip a malformed packet and go on
    // with the next.
    if (n < 0)
        return std::unexpected(
            DecodeError{DecodeError::Kind::Malformed, "opus: packet decode failed"});

    const size_t frames = static_cast<size_t>(n);
    if (frames != sized_for_) {
        out_ = AudioBuffer(channels_, frames, kRate);
        sized_for_ = frames;
    }
    // Trimming may have shortened the block on the previous call; its full length is set again
    // before the planes are filled.
    out_.set_frames(out_.capacity());
    if (channels_ == 1) {
        std::copy_n(scratch_.data(), frames, out_.plane(0));
    } else {
        float *l = out_.plane(0);
        float *r = out_.plane(1);
        for (size_t i = 0; i < frames; ++i) {
            l[i] = scratch_[2 * i];
            r[i] = scratch_[2 * i + 1];
        }
    }

    // The packet's own start trim replaces the pre-skip when it covers what is left of it.
    size_t skip = 0;
    const uint32_t t = packet.trim_start();
    // With 312 pending, a start trim of 312 or more is used alone, while a trim of 100 is ignored
    // and 312 frames go. Packets of 120 frames without a trim lose 120, 120 and then 72.
    if (t != 0 && pending_ <= t) {
        skip = t;
        pending_ = 0;
    } else if (pending_ != 0) {
        skip = std::min<size_t>(pending_, frames);
        pending_ = pending_ > frames ? pending_ - static_cast<uint32_t>(frames) : 0;
    } else {
        skip = t;
    }

    size_t used = out_.frames();
    // The end trim comes off first, held at 0 because the counts are unsigned. With 960 frames, an
    // end trim of 200 and a skip of 312, used goes from 960 to 760 and then 448.
    used = used > packet.trim_end() ? used - packet.trim_end() : 0;
    if (used <= skip) {
        used = 0;
    } else if (skip > 0) {
        for (uint32_t c = 0; c < channels_; ++c) {
            float *p = out_.plane(c);
            // The ranges overlap, which a forward copy allows because the destination starts
            // before the source.
            std::copy(p + skip, p + used, p);
        }
        used -= skip;
    }
    out_.set_frames(used);
    return &out_;
}

// decode hands over every frame of its packet, so nothing is left to drain. Using a separate empty
// block keeps last_decoded on the last real one.
DecodeResult OpusTrackDecoder::drain() {
    return &empty_;
}

} // namespace zorvi::audio
