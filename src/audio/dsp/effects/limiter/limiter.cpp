/*
 * Holds peaks under a ceiling with a separate gain per channel: a loud sample pulls its channel's
 * gain down at once, and the gain then climbs back at the release rate. prepare sizes the gains,
 * and process takes the channel count from that size. The gains persist between blocks, so a
 * release carries on across them.
 */
#include "audio/dsp/effects/limiter/limiter.hpp"

#include <algorithm>
#include <cmath>

#include "audio/dsp/effects/dynamics.hpp"
#include "audio/dsp/effects/param_range.hpp"

namespace zorvi::audio::effects {

namespace {

constexpr std::string_view k_kind = "limiter";
constexpr ParamLimits k_params[] = {{"ceiling", -12.0f, 0.0f, " out of -12..0 dBFS"},
                                  {"release_ms", 1.0f, 500.0f, " out of 1..500"}};

} // namespace

Limiter::Limiter()
    : gains_(2, 1.0f), release_coef_(one_pole_coefficient(release_ms_, sample_rate_)) {}

void Limiter::prepare(uint32_t sample_rate, uint8_t channels) {
    sample_rate_ = float(sample_rate);
    // Drops any reduction in progress; zero channels leave the gains empty, which makes process
    // return early.
    gains_.assign(channels, 1.0f);
    release_coef_ = one_pole_coefficient(release_ms_, sample_rate_);
}

void Limiter::reset() {
    std::fill(gains_.begin(), gains_.end(), 1.0f);
}

void Limiter::process(std::span<float> samples) noexcept {
    const size_t ch = gains_.size();
    if (ch == 0)
        return;
    const size_t frames = samples.size() / ch;
    // Decibels to linear amplitude: a ceiling of -6 gives about 0.501, and 0 gives 1.
    const float limit = std::pow(10.0f, ceiling_ / 20.0f);
    const float release = release_coef_;
    const auto target_of = [limit](float x) noexcept {
        const float a = std::fabs(x);
        // With a limit of 0.5, a sample of 0.8 gets 0.625, which scales it to 0.5. Silence never
        // reaches the division, as the limit is above zero.
        return a > limit ? limit / a : 1.0f;
    };
    if (ch == 2) {
        // The targets do not depend on the gains: they are worked out for a chunk at once,
        // then the two channels' gains follow them side by side.
        constexpr size_t k_chunk = 256;
        float targets[k_chunk * 2];
        float g0 = gains_[0], g1 = gains_[1];
        for (size_t from = 0; from < frames; from += k_chunk) {
            // 600 frames run as chunks of 256, 256 and 88, so the fixed stack buffer suffices for
            // any block length.
            const size_t n_frames = std::min(k_chunk, frames - from);
            float *s = samples.data() + from * 2;
            for (size_t k = 0; k < n_frames * 2; ++k)
                targets[k] = target_of(s[k]);
            for (size_t n = 0; n < n_frames; ++n) {
                const float t0 = targets[2 * n], t1 = targets[2 * n + 1];
                // A lower target is taken at once, so the peak itself is already held. Otherwise
                // the gain moves part of the way: release 0.9, gain 0.5 and target 1 give 0.55.
                g0 = t0 < g0 ? t0 : release * g0 + (1.0f - release) * t0;
                g1 = t1 < g1 ? t1 : release * g1 + (1.0f - release) * t1;
                s[2 * n] *= g0;
                s[2 * n + 1] *= g1;
            }
        }
        gains_[0] = g0;
        gains_[1] = g1;
        return;
    }
    // Other channel counts run one channel at a time, stepping over the interleaved samples, with
    // the same gain rule.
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

Result<void> Limiter::set_param(const std::string &name, float value) {
    if (auto ok = check_param(k_params, k_kind, name, value); !ok)
        return ok;
    if (name == "ceiling") {
        ceiling_ = value;
    } else {
        // check_param has already refused unknown names, so this is release_ms; its coefficient
        // must follow, as process reads only that.
        release_ms_ = value;
        release_coef_ = one_pole_coefficient(release_ms_, sample_rate_);
    }
    return {};
}

std::optional<ParamRange> Limiter::param_range(const std::string &name) const {
    return range_of(k_params, name);
}

std::optional<float> Limiter::get_param(const std::string &name) const {
    if (name == "ceiling")
        return ceiling_;
    if (name == "release_ms")
        return release_ms_;
    return std::nullopt;
}

std::vector<std::pair<std::string, float>> Limiter::params() const {
    return {{"ceiling", ceiling_}, {"release_ms", release_ms_}};
}

// The copy starts from the current gains, not from 1.
std::unique_ptr<DspProcessor> Limiter::clone() const {
    return std::make_unique<Limiter>(*this);
}

std::unique_ptr<DspProcessor> make_limiter() {
    return std::make_unique<Limiter>();
}

} // namespace zorvi::audio::effects
