#include "audio/resampler/stream_resampler.hpp"

#include "platform/log.hpp"
#include "platform/media/sample_buffer.hpp"
#include "platform/saturating.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zorvi::audio {

namespace {

using platform::saturating_u64;

constexpr const char *kStreamResamplerLog = "app_lib::audio::resampler";
constexpr uint64_t kMaxOutFrames = std::numeric_limits<uint64_t>::max() / 4;

// The operation order is part of the result: keep it exactly as written. The same expression
// serves one sample or a vector of them; each lane takes the same steps, so the bits agree.
template <class T> inline T hermite(T x0, T x1, T x2, T x3, T t) {
    const T a = (x1 - x2) * 1.5f + (x3 - x0) * 0.5f;
    const T b = 2.0f * x2 + (x0 - 2.5f * x1) - 0.5f * x3;
    const T c = (x2 - x0) * 0.5f;
    return ((a * t + b) * t + c) * t + x1;
}

// Two stereo output frames: left, right, left, right.
using StreamResamplerLanes = float __attribute__((vector_size(16)));

// Output frames worked out at a time: their positions, then their samples, then one append.
constexpr size_t kBlock = 512;

// The input frame under a position. Positions are never negative and stay below the frame
// count, so the signed conversion (cheaper than the unsigned one) gives the same truncation;
// anything out of its range lies past the end anyway.
inline uint64_t frame_at(double p) {
    return p < 9.2e18 ? static_cast<uint64_t>(static_cast<int64_t>(p)) : saturating_u64(p);
}

// Writes the stereo frames of one block: `at` and `t` give each frame's input frame (counted
// in the window `s` of `frames` frames) and phase. A frame at 0 in the window is the track's
// first: the caller keeps every other frame's left tap in the window. `Stride` is the input's
// channel count when known at compile time (0: read `ch`).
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
        const StreamResamplerLanes x0 = {a[0], a[right], b[0], b[right]};
        const StreamResamplerLanes x1 = {a[stride], a[stride + right], b[stride],
                                         b[stride + right]};
        const StreamResamplerLanes x2 = {a[2 * stride], a[2 * stride + right], b[2 * stride],
                                         b[2 * stride + right]};
        const StreamResamplerLanes x3 = {a[3 * stride], a[3 * stride + right], b[3 * stride],
                                         b[3 * stride + right]};
        const StreamResamplerLanes tt = {t[k], t[k], t[k + 1], t[k + 1]};
        const StreamResamplerLanes y = hermite(x0, x1, x2, x3, tt);
        std::memcpy(dst + 2 * k, &y, sizeof y);
    }
    if (k < n)
        one(k);
}

} // namespace

StreamResampler::StreamResampler(uint32_t source_rate, uint32_t target_rate, uint32_t channels)
    : source_(source_rate), target_(target_rate), channels_(std::max(1u, channels)),
      step_(static_cast<double>(source_rate) / static_cast<double>(target_rate)),
      max_out_samples_(std::numeric_limits<uint64_t>::max()) {}

uint64_t StreamResampler::output_frames(uint64_t input_frames) const {
    return saturating_u64(
        std::ceil(static_cast<double>(input_frames) * (static_cast<double>(target_) / source_)));
}

void StreamResampler::reserve(uint64_t expected_input_frames, uint64_t max_input_frames) {
    max_out_samples_ = 2 * std::min(output_frames(max_input_frames), kMaxOutFrames);
    const uint64_t want = output_frames(std::min(expected_input_frames, max_input_frames));
    if (want > kMaxOutFrames || 2 * want > out_.max_size())
        throw std::length_error("resampled length");
    platform::media::reserve_samples(out_, static_cast<size_t>(2 * want));
}

void StreamResampler::warm(uint64_t input_frames) {
    const uint64_t samples = 2 * std::min(output_frames(input_frames), kMaxOutFrames);
    warmer_.start(out_.data(), static_cast<size_t>(std::min<uint64_t>(samples, out_.capacity())));
}

void StreamResampler::make_room(uint64_t more_frames) {
    const size_t need = out_.size() + 2 * static_cast<size_t>(more_frames);
    if (need <= out_.capacity())
        return;
    warmer_.stop();
    // A length the stream did not declare (or declared wrong): doubling, never past the cap.
    const uint64_t doubled = std::min<uint64_t>(uint64_t{out_.capacity()} * 2, max_out_samples_);
    platform::media::reserve_samples(out_, static_cast<size_t>(std::max<uint64_t>(need, doubled)));
}

void StreamResampler::run(const float *s, uint64_t end, bool last) {
    const uint64_t limit = output_frames(end);
    const uint64_t ch = channels_;
    const uint64_t right = ch == 1 ? 0 : 1;
    const uint64_t window = end - base_;
    uint64_t produced = out_.size() / 2;
    uint64_t at[kBlock];
    float phase[kBlock];
    alignas(16) float block[2 * kBlock];
    double p = position_;
    bool ended = false;
    while (produced < limit && !ended) {
        size_t n = 0;
        // The position is accumulated, never multiplied: a sequential chain of additions.
        for (; n < kBlock && produced + n < limit; ++n) {
            const uint64_t i = frame_at(p);
            // Before the end, a frame waits for its last tap (i + 2) to arrive.
            if (i >= end || (!last && end - i < 3)) {
                ended = true;
                break;
            }
            at[n] = i - base_;
            phase[n] = static_cast<float>(p - static_cast<double>(i));
            p += step_;
        }
        if (n == 0)
            break;
        if (ch == 2)
            interpolate_block<2>(s, ch, right, window, at, phase, n, block);
        else
            interpolate_block<0>(s, ch, right, window, at, phase, n, block);
        make_room(n);
        out_.insert(out_.end(), block, block + 2 * n);
        produced += n;
    }
    position_ = p;
}

void StreamResampler::advance() {
    const uint64_t end = frames_in();
    if (end == base_)
        return;
    run(pending_.data(), end, /*last=*/false);
    // The next output frame reads from one frame before its own on.
    const uint64_t next = frame_at(position_);
    const uint64_t keep = std::min(end, std::max(base_, next == 0 ? 0 : next - 1));
    if (keep > base_) {
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<ptrdiff_t>((keep - base_) * channels_));
        base_ = keep;
    }
}

std::vector<float> StreamResampler::finish() {
    const uint64_t frames = frames_in();
    if (frames == 0)
        return {};
    if (output_frames(frames) > kMaxOutFrames)
        throw std::length_error("resampled length");
    run(pending_.data(), frames, /*last=*/true);
    pending_ = std::vector<float>();
    return done(frames);
}

std::vector<float> StreamResampler::finish_with(const float *samples, uint64_t frames) {
    if (frames == 0)
        return {};
    const uint64_t out_frames = output_frames(frames);
    if (out_frames > kMaxOutFrames)
        throw std::length_error("resampled length");
    // Reserved once at its final size and filled a block at a time, so no sample is written
    // twice; frames the position never reaches (it stops at F) are simply not appended.
    platform::media::reserve_samples(out_, static_cast<size_t>(out_frames * 2));
    warmer_.start(out_.data(), static_cast<size_t>(out_frames * 2));
    run(samples, frames, /*last=*/true);
    return done(frames);
}

std::vector<float> StreamResampler::done(uint64_t frames) {
    warmer_.stop();
    log::trace(kStreamResamplerLog,
               "[resampler] {} Hz → {} Hz: {} → {} frames (fast broadcast Hermite)", source_,
               target_, frames, out_.size() / 2);
    return std::move(out_);
}

} // namespace zorvi::audio
