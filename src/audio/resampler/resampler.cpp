#include "audio/resampler/resampler.hpp"

#include "platform/log.hpp"
#include "platform/media/sample_buffer.hpp"
#include "platform/saturating.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace zorvi::audio {

namespace {

using platform::saturating_u64;

constexpr const char *kTarget = "app_lib::audio::resampler";

// The operation order is part of the result: keep it exactly as written. The same expression
// serves one sample or a vector of them; each lane takes the same steps, so the bits agree.
template <class T> inline T hermite(T x0, T x1, T x2, T x3, T t) {
    const T a = (x1 - x2) * 1.5f + (x3 - x0) * 0.5f;
    const T b = 2.0f * x2 + (x0 - 2.5f * x1) - 0.5f * x3;
    const T c = (x2 - x0) * 0.5f;
    return ((a * t + b) * t + c) * t + x1;
}

// Two stereo output frames: left, right, left, right.
using Lanes = float __attribute__((vector_size(16)));

// Output frames worked out at a time: their positions, then their samples, then one append.
constexpr size_t kBlock = 512;

// The input frame under a position. Positions are never negative and stay below the frame
// count, so the signed conversion (cheaper than the unsigned one) gives the same truncation;
// anything out of its range lies past the end anyway.
inline uint64_t frame_at(double p) {
    return p < 9.2e18 ? static_cast<uint64_t>(static_cast<int64_t>(p)) : saturating_u64(p);
}

// Writes the stereo frames of one block: `at` and `t` give each frame's input frame and phase.
// `Stride` is the input's channel count when known at compile time (0: read `ch`).
template <uint64_t Stride>
void interpolate_block(const float *s, uint64_t ch, uint64_t right, uint64_t frames,
                       const uint64_t *at, const float *t, size_t n, float *dst) {
    const uint64_t stride = Stride ? Stride : ch;
    const uint64_t last = frames - 1;
    auto one = [&](size_t k) {
        const uint64_t i = at[k];
        const uint64_t f0 = i == 0 ? 0 : i - 1;
        const uint64_t f2 = i + 1 < last ? i + 1 : last;
        const uint64_t f3 = i + 2 < last ? i + 2 : last;
        for (uint64_t c = 0; c < 2; ++c) {
            const uint64_t from = c == 0 ? 0 : right;
            dst[2 * k + c] = hermite(s[f0 * stride + from], s[i * stride + from],
                                     s[f2 * stride + from], s[f3 * stride + from], t[k]);
        }
    };
    size_t k = 0;
    for (; k + 1 < n; k += 2) {
        const uint64_t i = at[k], j = at[k + 1];
        // Taps clamped at either end go one frame at a time.
        if (i == 0 || j + 3 > frames) {
            one(k);
            one(k + 1);
            continue;
        }
        const float *a = s + (i - 1) * stride;
        const float *b = s + (j - 1) * stride;
        const Lanes x0 = {a[0], a[right], b[0], b[right]};
        const Lanes x1 = {a[stride], a[stride + right], b[stride], b[stride + right]};
        const Lanes x2 = {a[2 * stride], a[2 * stride + right], b[2 * stride],
                          b[2 * stride + right]};
        const Lanes x3 = {a[3 * stride], a[3 * stride + right], b[3 * stride],
                          b[3 * stride + right]};
        const Lanes tt = {t[k], t[k], t[k + 1], t[k + 1]};
        const Lanes y = hermite(x0, x1, x2, x3, tt);
        std::memcpy(dst + 2 * k, &y, sizeof y);
    }
    if (k < n)
        one(k);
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
    // Reserved once at its final size and filled a block at a time, so no sample is written
    // twice; frames the position never reaches (it stops at F) are simply not appended.
    std::vector<float> out;
    platform::media::reserve_samples(out, out_frames * 2);
    const double step = static_cast<double>(source) / static_cast<double>(target);
    const float *s = in.data();
    const uint64_t right = ch == 1 ? 0 : 1;
    double p = 0.0;
    uint64_t produced = 0;
    uint64_t at[kBlock];
    float phase[kBlock];
    alignas(16) float block[2 * kBlock];
    bool ended = false;
    while (produced < out_frames && !ended) {
        size_t n = 0;
        // The position is accumulated, never multiplied: a sequential chain of additions.
        for (; n < kBlock && produced + n < out_frames; ++n) {
            const uint64_t i = frame_at(p);
            if (i >= frames) {
                ended = true;
                break;
            }
            at[n] = i;
            phase[n] = static_cast<float>(p - static_cast<double>(i));
            p += step;
        }
        if (ch == 2)
            interpolate_block<2>(s, ch, right, frames, at, phase, n, block);
        else
            interpolate_block<0>(s, ch, right, frames, at, phase, n, block);
        out.insert(out.end(), block, block + 2 * n);
        produced += n;
    }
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
