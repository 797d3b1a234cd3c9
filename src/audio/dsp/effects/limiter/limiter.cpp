#include "audio/dsp/effects/limiter/limiter.hpp"

#include <algorithm>
#include <cmath>

#include "audio/dsp/effects/dynamics.hpp"
#include "audio/dsp/effects/param_range.hpp"

namespace zorvi::audio::effects {

namespace {

constexpr std::string_view k_kind = "limiter";
constexpr ParamSpec k_params[] = {{"ceiling", -12.0f, 0.0f, " out of -12..0 dBFS"},
                                  {"release_ms", 1.0f, 500.0f, " out of 1..500"}};

} // namespace

Limiter::Limiter()
    : gains_(2, 1.0f), release_coef_(one_pole_coefficient(release_ms_, sample_rate_)) {}

void Limiter::prepare(uint32_t sample_rate, uint8_t channels) {
    sample_rate_ = float(sample_rate);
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
    const float limit = std::pow(10.0f, ceiling_ / 20.0f);
    const float release = release_coef_;
    for (size_t i = 0; i < ch; ++i) {
        float g = gains_[i];
        float *s = samples.data() + i;
        for (size_t n = 0; n < frames; ++n, s += ch) {
            const float a = std::fabs(*s);
            const float target = a > limit ? limit / a : 1.0f;
            g = target < g ? target : release * g + (1.0f - release) * target;
            *s *= g;
        }
        gains_[i] = g;
    }
}

Result<void> Limiter::set_param(const std::string &name, float value) {
    const ParamSpec *spec = find_param(k_params, name);
    if (!spec)
        return fail(unknown_param_message(k_kind, name));
    if (!in_range(value, spec->lo, spec->hi))
        return fail(range_message(k_kind, name, value, spec->tail));
    if (name == "ceiling") {
        ceiling_ = value;
    } else {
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

std::unique_ptr<DspProcessor> Limiter::clone() const {
    return std::make_unique<Limiter>(*this);
}

std::unique_ptr<DspProcessor> make_limiter() {
    return std::make_unique<Limiter>();
}

} // namespace zorvi::audio::effects
