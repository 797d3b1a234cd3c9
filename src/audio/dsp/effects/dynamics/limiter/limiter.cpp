#include "audio/dsp/effects/dynamics/limiter/limiter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/dsp/effects/dynamics/dynamics.hpp"
#include "audio/dsp/effects/dynamics/fast_math.hpp"
#include "audio/dsp/param_table.hpp"

namespace zorvi::audio::effects {

Limiter::Limiter() : gains_(2, 1.0f) {
    derive();
}

void Limiter::derive() noexcept {
    release_coef_ = one_pole_coefficient(release_ms_, sample_rate_);
}

void Limiter::prepare(uint32_t sample_rate, uint8_t channels) {
    sample_rate_ = float(sample_rate);
    gains_.assign(channels, 1.0f);
    derive();
}

void Limiter::reset() {
    std::fill(gains_.begin(), gains_.end(), 1.0f);
}

void Limiter::process(std::span<float> samples) noexcept {
    const size_t ch = gains_.size();
    if (ch == 0)
        return;
    const size_t frames = samples.size() / ch;
    const float limit = std::pow(10.0f, ceiling_ / 20.0f);
    const float release = release_coef_;
    const auto target_of = [limit](float x) noexcept {
        const float a = std::fabs(x);
        return a > limit ? limit / a : 1.0f;
    };
    if (ch == 2) {
        // At rest (each gain where the release keeps it, which is just under 1 once it has
        // recovered, and no sample over the ceiling) a chunk only takes the constant gains.
        // Otherwise the targets are worked out for the chunk at once, then the two channels'
        // gains follow them side by side as the two lanes of a vector, the picks masks rather
        // than branches.
        using Lanes = float __attribute__((vector_size(8)));
        using Quad = float __attribute__((vector_size(16)));
        constexpr size_t k_chunk = 256;
        float targets[k_chunk * 2];
        Lanes g = {gains_[0], gains_[1]};
        const Lanes r = {release, release}, one = {1.0f, 1.0f};
        const Lanes fall = one - r;
        // With the release coefficient in [0.5, 1) its complement is exact and a release step
        // from a gain at most 1 stays at most 1.
        const bool plain_release = release >= 0.5f && release < 1.0f;
        for (size_t from = 0; from < frames; from += k_chunk) {
            const size_t n_frames = std::min(k_chunk, frames - from);
            const size_t n = n_frames * 2;
            float *s = samples.data() + from * 2;
            const auto step = [&](size_t frame) {
                const Lanes t = {targets[2 * frame], targets[2 * frame + 1]};
                g = t < g ? t : r * g + fall * t;
                s[2 * frame] *= g[0];
                s[2 * frame + 1] *= g[1];
            };
            const Lanes held = r * g + fall * one;
            if (held[0] == g[0] && held[1] == g[1] && !(g[0] > 1.0f) && !(g[1] > 1.0f)) {
                Quad top = {0.0f, 0.0f, 0.0f, 0.0f};
                size_t k = 0;
                for (; k + 4 <= n; k += 4) {
                    Quad x;
                    std::memcpy(&x, s + k, sizeof x);
                    const Quad a = x < 0.0f ? -x : x;
                    top = a > top ? a : top;
                }
                float peak = std::max(std::max(top[0], top[1]), std::max(top[2], top[3]));
                for (; k < n; ++k)
                    peak = std::max(peak, std::fabs(s[k]));
                if (!(peak > limit)) {
                    if (g[0] != 1.0f || g[1] != 1.0f) {
                        const Quad gg = {g[0], g[1], g[0], g[1]};
                        for (k = 0; k + 4 <= n; k += 4) {
                            Quad x;
                            std::memcpy(&x, s + k, sizeof x);
                            x *= gg;
                            std::memcpy(s + k, &x, sizeof x);
                        }
                        for (; k < n; ++k)
                            s[k] *= g[k % 2];
                    }
                    continue;
                }
            }
            for (size_t k = 0; k < n; ++k) {
                const float a = std::fabs(s[k]);
                targets[k] = pick(a > limit, limit / a, 1.0f);
            }
            size_t f = 0;
            if (plain_release) {
                // Four frames none of which is over the ceiling, from gains at most 1: each
                // target is 1, which is not below the gain, and the gains stay at most 1, so
                // every step is the release's.
                for (; f + 4 <= n_frames; f += 4) {
                    const float *t = targets + 2 * f;
                    uint64_t w[4];
                    std::memcpy(w, t, sizeof w);
                    constexpr uint64_t k_ones = 0x3f8000003f800000u;
                    if (((w[0] ^ k_ones) | (w[1] ^ k_ones) | (w[2] ^ k_ones) | (w[3] ^ k_ones)) !=
                            0 ||
                        !(g[0] <= 1.0f) || !(g[1] <= 1.0f)) {
                        for (size_t j = f; j < f + 4; ++j)
                            step(j);
                        continue;
                    }
                    const Lanes rise = fall * one;
                    for (size_t j = f; j < f + 4; ++j) {
                        g = r * g + rise;
                        Lanes v;
                        std::memcpy(&v, s + 2 * j, sizeof v);
                        v *= g;
                        std::memcpy(s + 2 * j, &v, sizeof v);
                    }
                }
            }
            for (; f < n_frames; ++f)
                step(f);
        }
        gains_[0] = g[0];
        gains_[1] = g[1];
        return;
    }
    for (size_t i = 0; i < ch; ++i) {
        float g = gains_[i];
        float *s = samples.data() + i;
        for (size_t n = 0; n < frames; ++n, s += ch) {
            const float target = target_of(*s);
            g = target < g ? target : release * g + (1.0f - release) * target;
            *s *= g;
        }
        gains_[i] = g;
    }
}

const Param<Limiter> Limiter::k_params[] = {
    {"ceiling", &Limiter::ceiling_, -12.0f, 0.0f, " out of -12..0 dBFS"},
    {"release_ms", &Limiter::release_ms_, 1.0f, 500.0f, " out of 1..500", false, &Limiter::derive},
};

Result<void> Limiter::set_param(const std::string &name, float value) {
    return param_table::set(k_params, k_id, *this, name, value);
}

std::optional<ParamRange> Limiter::param_range(const std::string &name) const {
    return param_table::range(k_params, name);
}

std::optional<float> Limiter::get_param(const std::string &name) const {
    return param_table::get(k_params, *this, name);
}

std::vector<std::pair<std::string, float>> Limiter::params() const {
    return param_table::values(k_params, *this);
}

std::unique_ptr<DspProcessor> Limiter::clone() const {
    return std::make_unique<Limiter>(*this);
}

std::unique_ptr<DspProcessor> make_limiter() {
    return std::make_unique<Limiter>();
}

} // namespace zorvi::audio::effects
