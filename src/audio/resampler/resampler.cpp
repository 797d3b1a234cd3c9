#include "audio/resampler/resampler.hpp"

#include "audio/resampler/stream_resampler.hpp"

#include <fmt/format.h>

#include <new>
#include <stdexcept>

namespace zorvi::audio {

namespace {

// Mono to stereo in the same buffer, from the last frame down so no sample is overwritten
// before it is read.
void widen_in_place(std::vector<float> &samples, uint64_t frames) {
    samples.resize(frames * 2);
    float *s = samples.data();
    for (uint64_t i = frames; i-- > 0;)
        s[2 * i] = s[2 * i + 1] = s[i];
}

Result<std::vector<float>> resample_impl(DecodedAudio &audio, uint32_t target) {
    const uint32_t ch = audio.channels;
    std::vector<float> &in = audio.samples;
    if (ch == 0 || in.size() < ch)
        return std::vector<float>{};
    const uint32_t source = audio.sample_rate;
    if (target == 0 || source == 0)
        return fail(fmt::format(
            "Invalid audio stream for resampling: sample_rate={}, target_rate={}, channels={}",
            source, target, ch));
    const uint64_t frames = in.size() / ch;

    if (source == target && ch <= 2) {
        if (ch == 2)
            in.resize(frames * 2); // a trailing partial frame is dropped
        else
            widen_in_place(in, frames);
        return std::move(in);
    }

    std::vector<float> out = StreamResampler(source, target, ch).finish_with(in.data(), frames);
    in = std::vector<float>(); // freed now, not when the caller drops the track
    return out;
}

} // namespace

Result<std::vector<float>> resample_to_rate(DecodedAudio &&audio, uint32_t target_rate) {
    try {
        return resample_impl(audio, target_rate);
    } catch (const std::bad_alloc &) {
        return fail("Decode error: out of memory");
    } catch (const std::length_error &) {
        return fail("Decode error: out of memory");
    }
}

} // namespace zorvi::audio
