#include "audio/resampler/resampler.hpp"

#include "platform/log.hpp"
#include "platform/saturating.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace zorvi::audio {

namespace {

using platform::saturating_u64;

constexpr const char *kTarget = "app_lib::audio::resampler";

// The operation order is part of the result: keep it exactly as written.
inline float hermite(float x0, float x1, float x2, float x3, float t) {
    const float a = (x1 - x2) * 1.5f + (x3 - x0) * 0.5f;
    const float b = 2.0f * x2 + (x0 - 2.5f * x1) - 0.5f * x3;
    const float c = (x2 - x0) * 0.5f;
    return ((a * t + b) * t + c) * t + x1;
}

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

    const uint64_t out_frames = saturating_u64(
        std::ceil(static_cast<double>(frames) * (static_cast<double>(target) / source)));
    if (out_frames > std::numeric_limits<uint64_t>::max() / 4)
        throw std::length_error("resampled length");
    // Sized once; frames the position never reaches (it stops at F) are cut off at the end.
    std::vector<float> out(out_frames * 2);
    float *dst = out.data();
    const double step = static_cast<double>(source) / static_cast<double>(target);
    const uint64_t last = frames - 1;
    const float *s = in.data();
    const uint64_t stride = ch;
    const uint64_t right = ch == 1 ? 0 : 1;
    double p = 0.0;
    uint64_t produced = 0;
    auto taps = [&](uint64_t i, uint64_t c, float &x0, float &x1, float &x2, float &x3) {
        x0 = s[(i == 0 ? 0 : i - 1) * stride + c];
        x1 = s[i * stride + c];
        x2 = s[(i + 1 < last ? i + 1 : last) * stride + c];
        x3 = s[(i + 2 < last ? i + 2 : last) * stride + c];
    };
    for (; produced < out_frames; ++produced) {
        const uint64_t i = saturating_u64(p);
        if (i >= frames)
            break;
        const float t = static_cast<float>(p - static_cast<double>(i));
        float x0, x1, x2, x3;
        taps(i, 0, x0, x1, x2, x3);
        dst[2 * produced] = hermite(x0, x1, x2, x3, t);
        taps(i, right, x0, x1, x2, x3);
        dst[2 * produced + 1] = hermite(x0, x1, x2, x3, t);
        p += step;
    }
    out.resize(produced * 2);
    in = std::vector<float>(); // freed now, not when the caller drops the track
    log::trace(kTarget, "[resampler] {} Hz → {} Hz: {} → {} frames (fast broadcast Hermite)",
               source, target, frames, produced);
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
