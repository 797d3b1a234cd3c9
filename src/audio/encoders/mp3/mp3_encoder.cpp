/*
 * Encodes interleaved float samples to MP3 with LAME and returns the bytes as they become ready.
 * configure() builds a handle for the rate and channel count, encode() converts to 16-bit and
 * feeds it, and flush() draws out what is still held. lame_ is the one handle owned; it may be
 * null after a failed build, and encode() then tries to build it again.
 */
#include "audio/encoders/mp3/mp3_encoder.hpp"

#include "audio/encoders/pcm_convert.hpp"
#include "platform/log.hpp"

#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace zorvi::audio {
namespace {

constexpr std::string_view kMp3EncoderLog = "app_lib::audio::encoders::mp3::encoder";
// The buffer size LAME asks for when flushing, the same as the fixed part of output_capacity().
constexpr size_t kFlushBytes = 7200;

std::string lame_error_text(int code) {
    switch (code) {
    case -1:
        return "output buffer is insufficient for encoder output";
    case -2:
        return "alloc failure";
    case -3:
        return "attempt to use uninitialized encoder";
    case -4:
        return "psycho acoustic problems";
    default:
        return "error code=" + std::to_string(code);
    }
}

// LAME's worst case for n samples per channel.
size_t output_capacity(size_t n) {
    // 1.25 times n, the quarter rounded up, plus 7200: 1152 samples give 1152 + 288 + 7200 = 8640
    // bytes.
    return n + (n + 3) / 4 + 7200;
}

} // namespace

// Rounds up to the next step: 100 becomes 112, 128 stays, 0 becomes 32, and anything above 320
// becomes 320.
uint32_t mp3_bitrate_step(uint32_t kbps) {
    static constexpr std::array<uint32_t, 13> steps{32,  40,  48,  64,  80,  96, 112,
                                                    128, 160, 192, 224, 256, 320};
    for (uint32_t step : steps)
        if (kbps <= step)
            return step;
    return 320;
}

Mp3Encoder::Mp3Encoder(uint32_t bitrate_kbps, uint8_t quality)
    : bitrate_kbps_(bitrate_kbps), quality_(quality) {}

Mp3Encoder::~Mp3Encoder() {
    if (lame_)
        lame_close(lame_);
}

// The caller owns the returned handle. Null means that LAME could not allocate it or refused the
// parameters, in which case it is already closed.
lame_global_struct *Mp3Encoder::build_lame() const {
    lame_t lame = lame_init();
    if (!lame)
        return nullptr;
    lame_set_num_channels(lame, channels_);
    // Capped before the cast, since a larger value would turn negative as an int.
    lame_set_in_samplerate(
        lame, static_cast<int>(std::min<uint32_t>(sample_rate_, std::numeric_limits<int>::max())));
    lame_set_brate(lame, static_cast<int>(mp3_bitrate_step(bitrate_kbps_)));
    // LAME's scale runs from 0, the best and slowest, to 9.
    lame_set_quality(lame, std::min<int>(quality_, 9));
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        return nullptr;
    }
    return lame;
}

// Takes ownership of `fresh`, which may be null. Audio still buffered in the old handle is
// dropped, so flush() must come first to keep it.
void Mp3Encoder::replace_handle(lame_global_struct *fresh) {
    if (lame_)
        lame_close(lame_);
    lame_ = fresh;
}

void Mp3Encoder::configure(uint32_t sample_rate, uint8_t channels) {
    sample_rate_ = sample_rate;
    // A count of 0 is taken as mono.
    channels_ = channels <= 1 ? 1 : 2;
    if (channels > 2)
        log::warn(kMp3EncoderLog, "[mp3] requested {} channels; clamping encoder input to stereo",
                  channels);
    lame_global_struct *fresh = build_lame();
    if (!fresh)
        log::error(kMp3EncoderLog, "[mp3] failed to build LAME encoder");
    replace_handle(fresh);
}

std::vector<uint8_t> Mp3Encoder::encode(std::span<const float> samples) {
    if (samples.empty())
        return {};
    // Reached when configure() was never called or its build failed; the current rate and channel
    // count are used.
    if (!lame_) {
        lame_ = build_lame();
        if (!lame_) {
            log::error(kMp3EncoderLog, "[mp3] encoder is None; cannot encode frame");
            return {};
        }
    }
    std::vector<uint8_t> out;
    int written;
    if (channels_ == 1) {
        std::vector<short> mono(samples.size());
        std::transform(samples.begin(), samples.end(), mono.begin(), float_to_pcm16);
        out.resize(output_capacity(mono.size()));
        written = lame_encode_buffer(lame_, mono.data(), nullptr, static_cast<int>(mono.size()),
                                     out.data(), static_cast<int>(out.size()));
    } else {
        if (samples.size() < 2) {
            log::warn(kMp3EncoderLog, "[mp3] input too small: {} samples, stride {}",
                      samples.size(), 2);
            return {};
        }
        // Counts whole pairs, so callers should pass complete stereo frames: 7 samples give 3
        // pairs, and the last one is not encoded.
        size_t frames = samples.size() / 2;
        std::vector<short> left(frames), right(frames);
        for (size_t i = 0; i < frames; ++i) {
            left[i] = float_to_pcm16(samples[2 * i]);
            right[i] = float_to_pcm16(samples[2 * i + 1]);
        }
        // The capacity formula counts samples per channel, hence frames and not samples.size().
        out.resize(output_capacity(frames));
        written = lame_encode_buffer(lame_, left.data(), right.data(), static_cast<int>(frames),
                                     out.data(), static_cast<int>(out.size()));
    }
    if (written < 0) {
        if (channels_ == 1)
            log::error(kMp3EncoderLog, "[mp3] encode_to_vec (mono) failed: {}",
                       lame_error_text(written));
        else
            log::error(kMp3EncoderLog, "[mp3] encode_to_vec failed: {}", lame_error_text(written));
        // Later calls start from a fresh handle instead of the one that failed. If the build fails
        // too, lame_ is null and the next encode() tries again.
        replace_handle(build_lame());
        return {};
    }
    // Zero bytes is a normal result: LAME holds samples back until it can complete a frame.
    out.resize(static_cast<size_t>(written));
    return out;
}

std::vector<uint8_t> Mp3Encoder::flush() {
    if (!lame_)
        return {};
    std::vector<uint8_t> out(kFlushBytes);
    // The nogap variant completes the last MP3 frame but leaves the handle usable, so encode() may
    // follow without another configure().
    int written = lame_encode_flush_nogap(lame_, out.data(), static_cast<int>(out.size()));
    if (written < 0)
        return {};
    out.resize(static_cast<size_t>(written));
    return out;
}

} // namespace zorvi::audio
