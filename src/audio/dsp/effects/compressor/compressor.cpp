#include "audio/dsp/effects/compressor/compressor.hpp"

#include <algorithm>
#include <cmath>

#include "audio/dsp/effects/dynamics.hpp"
#include "audio/dsp/effects/fast_math.hpp"
#include "audio/dsp/effects/param_range.hpp"

namespace zorvi::audio::effects {

namespace {

constexpr std::string_view k_kind = "compressor";

// The static curve: level of a power envelope to gain factor, for a run of envelopes at once.
struct GainCurve {
    float threshold, half, slope, knee_scale, quiet;

    // Unrolled so that several vectors' polynomials are under way at once, and made twice:
    // 8 lanes where the processor has them. Both forms do the same float operations (no fused
    // multiply-add), so every processor gives the same bits. Not under the thread sanitizer,
    // whose checks in the start-up choice of form run before it is ready.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
    __attribute__((target_clones("avx2", "default")))
#endif
    void factors(const float *envelope, float *out, size_t count) const noexcept {
#pragma GCC unroll 4
        for (size_t k = 0; k < count; ++k) {
            const float env = envelope[k];
            // 20 log10(max(sqrt(env), 1e-10)) as 10 log10 of the power.
            const float level = 4.3429448f * fast_ln(pick(env > 1e-20f, env, 1e-20f));
            const float over = level - threshold;
            const float d = over + half;
            // Both gains are worked out and one is picked, so the loop has no branch.
            const float gain_db = pick(over >= half, slope * over, knee_scale * (d * d));
            const float exponent = gain_db * 0.16609640f; // log2(10) / 20
            const float factor = fast_exp2(pick(exponent > -126.0f, exponent, -126.0f));
            // Below the knee the gain is 0 dB, whose factor is exactly 1.
            const bool unity = (env < quiet) | (over < -half);
            out[k] = pick(unity, 1.0f, factor);
        }
    }
};

} // namespace

Compressor::Compressor() : envelopes_(2, 0.0f) {
    derive();
}

void Compressor::derive() noexcept {
    attack_coef_ = one_pole_coefficient(attack_ms_, sample_rate_);
    release_coef_ = one_pole_coefficient(release_ms_, sample_rate_);
}

void Compressor::prepare(uint32_t sample_rate, uint8_t channels) {
    sample_rate_ = float(sample_rate);
    envelopes_.assign(channels, 0.0f);
    derive();
}

void Compressor::reset() {
    std::fill(envelopes_.begin(), envelopes_.end(), 0.0f);
}

void Compressor::process(std::span<float> samples) noexcept {
    const size_t ch = envelopes_.size();
    if (ch == 0)
        return;
    const size_t frames = samples.size() / ch;
    if (frames == 0)
        return;
    const float makeup = std::pow(10.0f, makeup_gain_ / 20.0f);
    const float knee = std::max(knee_, 0.001f);
    const float half = knee / 2.0f;
    const float slope = 1.0f / ratio_ - 1.0f;
    const float attack = attack_coef_, release = release_coef_, threshold = threshold_;
    // Envelopes clearly below the knee get 0 dB whatever the rounding of the level: their
    // factor is exactly 1 (the margin is 0.0004 dB).
    const float quiet = std::pow(10.0f, (threshold - half) / 10.0f) * 0.9999f;
    const GainCurve curve{threshold, half, slope, slope / (2.0f * knee), quiet};
    // One envelope step. Both candidates are worked out before the compare picks one: noise
    // rises and falls at random (a branch would be mispredicted) and the step's delay on the
    // previous envelope is one multiply-add instead of a compare, a select and a multiply-add.
    const float rise = 1.0f - attack, fall = 1.0f - release;
    const auto follow = [=](float e, float p) noexcept {
        return pick(p > e, attack * e + rise * p, release * e + fall * p);
    };
    // The envelope is a recursion, the gain is not: the envelopes run ahead over a chunk (both
    // channels of a stereo block side by side), then the chunk's gains are computed together.
    constexpr size_t k_chunk = 256;
    float envelope[k_chunk * 2];
    for (size_t from = 0; from < frames; from += k_chunk) {
        const size_t n_frames = std::min(k_chunk, frames - from);
        float *block = samples.data() + from * ch;
        // Channels in groups of at most two, each group's envelopes stored interleaved.
        for (size_t i = 0; i < ch; i += 2) {
            const size_t lanes = std::min<size_t>(2, ch - i);
            float *s = block + i;
            float loudest = 0.0f;
            if (lanes == 2) {
                // Left and right as two lanes of one vector, so the pick stays a mask.
                using Lanes = float __attribute__((vector_size(8)));
                Lanes e = {envelopes_[i], envelopes_[i + 1]};
                Lanes top = {0.0f, 0.0f};
                const Lanes a = {attack, attack}, r = {release, release};
                const Lanes ra = {rise, rise}, fa = {fall, fall};
                for (size_t n = 0; n < n_frames; ++n) {
                    const Lanes x = {s[n * ch], s[n * ch + 1]};
                    const Lanes p = x * x;
                    e = p > e ? a * e + ra * p : r * e + fa * p;
                    top = top > e ? top : e;
                    envelope[2 * n] = e[0];
                    envelope[2 * n + 1] = e[1];
                }
                envelopes_[i] = e[0];
                envelopes_[i + 1] = e[1];
                loudest = std::max(top[0], top[1]);
            } else {
                float e = envelopes_[i];
                for (size_t n = 0; n < n_frames; ++n) {
                    const float p = s[n * ch] * s[n * ch];
                    e = follow(e, p);
                    envelope[n] = e;
                    loudest = std::max(loudest, e);
                }
                envelopes_[i] = e;
            }
            if (!(loudest >= quiet)) { // the whole chunk below the knee: 0 dB
                for (size_t n = 0; n < n_frames; ++n)
                    for (size_t k = 0; k < lanes; ++k)
                        s[n * ch + k] = s[n * ch + k] * makeup;
                continue;
            }
            float factors[k_chunk * 2];
            curve.factors(envelope, factors, n_frames * lanes);
            if (lanes == 2) {
                for (size_t n = 0; n < n_frames; ++n) {
                    s[n * ch] = s[n * ch] * factors[2 * n] * makeup;
                    s[n * ch + 1] = s[n * ch + 1] * factors[2 * n + 1] * makeup;
                }
            } else {
                for (size_t n = 0; n < n_frames; ++n)
                    s[n * ch] = s[n * ch] * factors[n] * makeup;
            }
        }
    }
}

namespace {

constexpr ParamLimits k_params[] = {{"threshold", -60.0f, 0.0f, " out of -60..0"},
                                  {"ratio", 1.0f, 20.0f, " out of 1..20"},
                                  {"attack_ms", 0.1f, 200.0f, " out of 0.1..200"},
                                  {"release_ms", 10.0f, 2000.0f, " out of 10..2000"},
                                  {"makeup_gain", -12.0f, 24.0f, " out of -12..+24"},
                                  {"knee", 0.0f, 24.0f, " out of 0..24"}};

} // namespace

Result<void> Compressor::set_param(const std::string &name, float value) {
    if (auto ok = check_param(k_params, k_kind, name, value); !ok)
        return ok;
    if (name == "threshold") {
        threshold_ = value;
    } else if (name == "ratio") {
        ratio_ = value;
    } else if (name == "attack_ms") {
        attack_ms_ = value;
        derive();
    } else if (name == "release_ms") {
        release_ms_ = value;
        derive();
    } else if (name == "makeup_gain") {
        makeup_gain_ = value;
    } else {
        knee_ = value;
    }
    return {};
}

std::optional<ParamRange> Compressor::param_range(const std::string &name) const {
    return range_of(k_params, name);
}

std::optional<float> Compressor::get_param(const std::string &name) const {
    if (name == "threshold")
        return threshold_;
    if (name == "ratio")
        return ratio_;
    if (name == "attack_ms")
        return attack_ms_;
    if (name == "release_ms")
        return release_ms_;
    if (name == "makeup_gain")
        return makeup_gain_;
    if (name == "knee")
        return knee_;
    return std::nullopt;
}

std::vector<std::pair<std::string, float>> Compressor::params() const {
    return {{"threshold", threshold_},     {"ratio", ratio_},
            {"attack_ms", attack_ms_},     {"release_ms", release_ms_},
            {"makeup_gain", makeup_gain_}, {"knee", knee_}};
}

std::unique_ptr<DspProcessor> Compressor::clone() const {
    return std::make_unique<Compressor>(*this);
}

std::unique_ptr<DspProcessor> make_compressor() {
    return std::make_unique<Compressor>();
}

} // namespace zorvi::audio::effects
