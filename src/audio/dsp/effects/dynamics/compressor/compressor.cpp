#include "audio/dsp/effects/dynamics/compressor/compressor.hpp"

#include <algorithm>
#include <cmath>

#include "audio/dsp/effects/dynamics/dynamics.hpp"
#include "audio/dsp/effects/dynamics/fast_math.hpp"
#include "audio/dsp/param_table.hpp"

namespace zorvi::audio::effects {

namespace {

using Floats = float __attribute__((vector_size(32)));
using Ints = int32_t __attribute__((vector_size(32)));
using Lanes = float __attribute__((vector_size(8)));

// The static curve: level of a power envelope to gain factor, eight envelopes at once. Every
// lane does the same float operations (no fused multiply-add, picks as masks), so the factor
// of an envelope does not depend on where in a block it falls. The logarithm and the power of
// two are plain arithmetic and bit moves (errors about 4e-8 absolute and 2e-7 relative, far
// below what a level in dB can show).
struct GainCurve {
    float threshold, half, slope, knee_scale, quiet;

    [[gnu::always_inline]] inline void factors(const Floats &env, Floats &out) const noexcept {
        // 20 log10(max(sqrt(env), 1e-10)) as 10 log10 of the power. x = 2^e * m with m in
        // [sqrt(1/2), sqrt(2)), then ln m = 2 atanh(s), s = (m-1)/(m+1).
        const Floats x = env > 1e-20f ? env : Floats{} + 1e-20f;
        const Ints bits = Ints(x);
        const Ints e = (bits - 0x3f3504f3) >> 23;
        const Floats m = Floats(bits - (e << 23));
        const Floats sm = (m - 1.0f) / (m + 1.0f);
        const Floats s2 = sm * sm;
        const Floats ln_m =
            2.0f * sm * (1.0f + s2 * (0.33333334f + s2 * (0.2f + s2 * 0.14285715f)));
        const Floats level = 4.3429448f * (__builtin_convertvector(e, Floats) * 0.6931472f + ln_m);
        const Floats over = level - threshold;
        const Floats d = over + half;
        const Floats gain_db = over >= half ? slope * over : knee_scale * (d * d);
        const Floats exponent = gain_db * 0.16609640f; // log2(10) / 20
        // 2^y: y = n + f with n the nearest integer (adding 1.5 * 2^23 rounds), 2^f = e^(f ln 2)
        // by its series, the powers of t side by side (a short chain of dependent steps).
        const Floats y = exponent > -126.0f ? exponent : Floats{} - 126.0f;
        constexpr float k_round = 12582912.0f;
        const Floats n = (y + k_round) - k_round;
        const Floats t = (y - n) * 0.6931472f;
        const Floats t2 = t * t;
        const Floats t4 = t2 * t2;
        const Floats low = (1.0f + t) + t2 * (0.5f + t * 0.16666667f);
        const Floats high = (0.041666668f + t * 0.008333334f) + t2 * 0.0013888889f;
        const Floats p = low + t4 * high;
        const Floats factor = p * Floats((__builtin_convertvector(n, Ints) + 127) << 23);
        // Below the knee the gain is 0 dB, whose factor is exactly 1.
        const Ints unity = (env < quiet) | (over < -half);
        out = unity ? Floats{} + 1.0f : factor;
    }
};

struct CompressorStep {
    GainCurve curve;
    float attack, release, rise, fall, makeup;
};

// Forms for 8-lane processors where they have them; both do the same float operations, so
// every processor gives the same bits. Not under the thread sanitizer, whose checks in the
// start-up choice of form run before it is ready.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ZORVI_CURVE_FORMS __attribute__((target_clones("avx2", "default")))
#else
#define ZORVI_CURVE_FORMS
#endif

// One envelope step of a pair of channels. Both candidates are worked out before the compare
// picks one: noise rises and falls at random (a branch would be mispredicted) and the step's
// delay on the previous envelope is one multiply-add instead of a compare, a select and one.
struct PairStep {
    Lanes a, r, ra, fa;
    [[gnu::always_inline]] inline void operator()(Lanes &e, const float *x) const noexcept {
        const Lanes v = {x[0], x[1]};
        const Lanes p = v * v;
        e = p > e ? a * e + ra * p : r * e + fa * p;
    }
};

// A pair of channels `ch` apart, the envelopes first, then their gains eight at a time.
[[gnu::always_inline]] inline void compress_run(const CompressorStep &k, const PairStep &step,
                                                float *s, size_t ch, size_t frames,
                                                Lanes &e) noexcept {
    for (size_t n = 0; n < frames; n += 4) {
        const size_t count = std::min<size_t>(4, frames - n);
        float *at = s + n * ch;
        Floats env = {}, f;
        for (size_t j = 0; j < count; ++j) {
            step(e, at + j * ch);
            env[2 * j] = e[0];
            env[2 * j + 1] = e[1];
        }
        k.curve.factors(env, f);
        for (size_t j = 0; j < 2 * count; ++j)
            at[(j / 2) * ch + j % 2] = at[(j / 2) * ch + j % 2] * f[j] * k.makeup;
    }
}

// Interleaved stereo. The envelopes are a recursion, bound by its latency; the gains are not,
// so each group of four frames' gains are worked out while the next group's envelopes run, in
// the same loop, to fill the time the recursion leaves idle. The group stays in registers.
[[gnu::always_inline]] inline void compress_interleaved(const CompressorStep &k,
                                                        const PairStep &step, float *s,
                                                        size_t frames, Lanes &e) noexcept {
    using Quad = float __attribute__((vector_size(16)));
    const size_t groups = frames / 4;
    const Floats makeup = Floats{} + k.makeup;
    Floats pending_env;
    for (size_t g = 0; g < groups; ++g) {
        float *at = s + 8 * g;
        step(e, at);
        const Lanes e0 = e;
        step(e, at + 2);
        const Lanes e1 = e;
        step(e, at + 4);
        const Lanes e2 = e;
        step(e, at + 6);
        const Quad low = __builtin_shufflevector(e0, e1, 0, 1, 2, 3);
        const Quad high = __builtin_shufflevector(e2, e, 0, 1, 2, 3);
        const Floats env = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
        if (g != 0) {
            Floats f, x;
            k.curve.factors(pending_env, f);
            __builtin_memcpy(&x, at - 8, sizeof x);
            x = x * f * makeup;
            __builtin_memcpy(at - 8, &x, sizeof x);
        }
        pending_env = env;
    }
    if (groups != 0) {
        Floats f, x;
        k.curve.factors(pending_env, f);
        __builtin_memcpy(&x, s + 8 * (groups - 1), sizeof x);
        x = x * f * makeup;
        __builtin_memcpy(s + 8 * (groups - 1), &x, sizeof x);
    }
    compress_run(k, step, s + 8 * groups, 2, frames - 4 * groups, e);
}

// At rest (both envelopes 0 and every square 0, as in silence once the envelopes have died
// away) a chunk keeps its envelopes and takes the 0 dB gain: only the make-up is applied.
ZORVI_CURVE_FORMS
void compress_stereo(const CompressorStep &k, float *s, size_t frames, float *state) noexcept {
    const PairStep step = {Lanes{} + k.attack, Lanes{} + k.release, Lanes{} + k.rise,
                           Lanes{} + k.fall};
    constexpr size_t k_chunk = 64;
    for (size_t from = 0; from < frames; from += k_chunk) {
        const size_t count = std::min(k_chunk, frames - from);
        float *at = s + 2 * from;
        if (state[0] == 0.0f && state[1] == 0.0f) {
            // Squares are never negative, so they sum to 0 only when each of them is 0.
            Floats sum = {};
            size_t j = 0;
            for (; j + 8 <= 2 * count; j += 8) {
                Floats x;
                __builtin_memcpy(&x, at + j, sizeof x);
                sum += x * x;
            }
            float rest = 0.0f;
            for (; j < 2 * count; ++j)
                rest += at[j] * at[j];
            bool silent = rest == 0.0f;
            for (size_t lane = 0; lane < 8; ++lane)
                silent &= sum[lane] == 0.0f;
            if (silent) {
                if (k.makeup != 1.0f)
                    for (size_t j = 0; j < 2 * count; ++j)
                        at[j] = at[j] * k.makeup;
                continue;
            }
        }
        Lanes e = {state[0], state[1]};
        compress_interleaved(k, step, at, count, e);
        state[0] = e[0];
        state[1] = e[1];
    }
}

ZORVI_CURVE_FORMS
void compress_pair_of(const CompressorStep &k, float *s, size_t ch, size_t frames,
                      float *state) noexcept {
    const PairStep step = {Lanes{} + k.attack, Lanes{} + k.release, Lanes{} + k.rise,
                           Lanes{} + k.fall};
    Lanes e = {state[0], state[1]};
    for (size_t n = 0; n < frames; n += 64)
        compress_run(k, step, s + n * ch, ch, std::min<size_t>(64, frames - n), e);
    state[0] = e[0];
    state[1] = e[1];
}

// A lone channel: the envelopes of a run first, then their gains eight at a time.
ZORVI_CURVE_FORMS
void compress_one(const CompressorStep &k, float *s, size_t ch, size_t frames,
                  float *state) noexcept {
    const float rise = k.rise, fall = k.fall, attack = k.attack, release = k.release;
    float e = *state;
    constexpr size_t k_chunk = 256;
    for (size_t from = 0; from < frames; from += k_chunk) {
        const size_t count = std::min(k_chunk, frames - from);
        float *at = s + from * ch;
        float env[k_chunk];
        for (size_t n = 0; n < count; ++n) {
            const float p = at[n * ch] * at[n * ch];
            e = pick(p > e, attack * e + rise * p, release * e + fall * p);
            env[n] = e;
        }
        for (size_t n = 0; n < count; n += 8) {
            const size_t m = std::min<size_t>(8, count - n);
            Floats v = {}, f;
            __builtin_memcpy(&v, env + n, m * sizeof(float));
            k.curve.factors(v, f);
            for (size_t j = 0; j < m; ++j)
                at[(n + j) * ch] = at[(n + j) * ch] * f[j] * k.makeup;
        }
    }
    *state = e;
}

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
    // Envelopes clearly below the knee get 0 dB whatever the rounding of the level: their
    // factor is exactly 1 (the margin is 0.0004 dB).
    const float quiet = std::pow(10.0f, (threshold_ - half) / 10.0f) * 0.9999f;
    const CompressorStep step{{threshold_, half, slope, slope / (2.0f * knee), quiet},
                              attack_coef_,
                              release_coef_,
                              1.0f - attack_coef_,
                              1.0f - release_coef_,
                              makeup};
    if (ch == 2) {
        compress_stereo(step, samples.data(), frames, envelopes_.data());
        return;
    }
    size_t i = 0;
    for (; i + 2 <= ch; i += 2)
        compress_pair_of(step, samples.data() + i, ch, frames, envelopes_.data() + i);
    if (i < ch)
        compress_one(step, samples.data() + i, ch, frames, envelopes_.data() + i);
}

const Param<Compressor> Compressor::k_params[] = {
    {"threshold", &Compressor::threshold_, -60.0f, 0.0f, " out of -60..0"},
    {"ratio", &Compressor::ratio_, 1.0f, 20.0f, " out of 1..20"},
    {"attack_ms", &Compressor::attack_ms_, 0.1f, 200.0f, " out of 0.1..200", false,
     &Compressor::derive},
    {"release_ms", &Compressor::release_ms_, 10.0f, 2000.0f, " out of 10..2000", false,
     &Compressor::derive},
    {"makeup_gain", &Compressor::makeup_gain_, -12.0f, 24.0f, " out of -12..+24"},
    {"knee", &Compressor::knee_, 0.0f, 24.0f, " out of 0..24"},
};

Result<void> Compressor::set_param(const std::string &name, float value) {
    return param_table::set(k_params, k_id, *this, name, value);
}

std::optional<ParamRange> Compressor::param_range(const std::string &name) const {
    return param_table::range(k_params, name);
}

std::optional<float> Compressor::get_param(const std::string &name) const {
    return param_table::get(k_params, *this, name);
}

std::vector<std::pair<std::string, float>> Compressor::params() const {
    return param_table::values(k_params, *this);
}

std::unique_ptr<DspProcessor> Compressor::clone() const {
    return std::make_unique<Compressor>(*this);
}

std::unique_ptr<DspProcessor> make_compressor() {
    return std::make_unique<Compressor>();
}

} // namespace zorvi::audio::effects
