#include "audio/dsp/effects/compressor/compressor.hpp"

#include <algorithm>
#include <cmath>

#include "audio/dsp/effects/dynamics.hpp"
#include "audio/dsp/effects/param_range.hpp"

namespace zorvi::audio::effects {

namespace {

constexpr std::string_view k_kind = "compressor";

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
    const float makeup = std::pow(10.0f, makeup_gain_ / 20.0f);
    const float knee = std::max(knee_, 0.001f);
    const float half = knee / 2.0f;
    const float slope = 1.0f / ratio_ - 1.0f;
    const float attack = attack_coef_, release = release_coef_, threshold = threshold_;
    // Envelopes clearly below the knee get 0 dB whatever the rounding of the level: they skip
    // the logarithm (the margin is 0.0004 dB).
    const float quiet = std::pow(10.0f, (threshold - half) / 10.0f) * 0.9999f;
    // The envelope is a recursion, the gain is not: the envelope runs ahead over a chunk, then
    // the gains of the chunk are computed without waiting on each other.
    constexpr size_t k_chunk = 256;
    float envelope[k_chunk];
    for (size_t i = 0; i < ch; ++i) {
        float e = envelopes_[i];
        for (size_t from = 0; from < frames; from += k_chunk) {
            const size_t n_frames = std::min(k_chunk, frames - from);
            float *s = samples.data() + from * ch + i;
            for (size_t n = 0; n < n_frames; ++n) {
                const float x = s[n * ch];
                const float p = x * x;
                const float coef = p > e ? attack : release;
                e = coef * e + (1.0f - coef) * p;
                envelope[n] = e;
            }
            for (size_t n = 0; n < n_frames; ++n) {
                const float x = s[n * ch];
                const float env = envelope[n];
                if (env < quiet) {
                    s[n * ch] = x * makeup;
                    continue;
                }
                const float level = 20.0f * std::log10(std::max(std::sqrt(env), 0.0000000001f));
                const float over = level - threshold;
                // Below the knee the gain is 0 dB, whose factor is exactly 1.
                float factor = 1.0f;
                if (over >= half) {
                    factor = std::pow(10.0f, slope * over / 20.0f);
                } else if (over >= -half) {
                    const float d = over + half;
                    factor = std::pow(10.0f, slope * (d * d) / (2.0f * knee) / 20.0f);
                }
                s[n * ch] = x * factor * makeup;
            }
        }
        envelopes_[i] = e;
    }
}

namespace {

constexpr ParamSpec k_params[] = {{"threshold", -60.0f, 0.0f, " out of -60..0"},
                                  {"ratio", 1.0f, 20.0f, " out of 1..20"},
                                  {"attack_ms", 0.1f, 200.0f, " out of 0.1..200"},
                                  {"release_ms", 10.0f, 2000.0f, " out of 10..2000"},
                                  {"makeup_gain", -12.0f, 24.0f, " out of -12..+24"},
                                  {"knee", 0.0f, 24.0f, " out of 0..24"}};

} // namespace

Result<void> Compressor::set_param(const std::string &name, float value) {
    const ParamSpec *spec = find_param(k_params, name);
    if (!spec)
        return fail(unknown_param_message(k_kind, name));
    if (!in_range(value, spec->lo, spec->hi))
        return fail(range_message(k_kind, name, value, spec->tail));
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
