/*
 * Runs one second-order section per channel over interleaved samples, all with the same
 * coefficients but each with its own memory. Preparing and parameter changes go through rebuild,
 * which sizes the sections and refreshes their coefficients. process and stereo_sections then use
 * those same sections, so a block may run here or inside a cascade and the filter memory carries
 * on from either.
 */
#include "audio/dsp/effects/filters/pass_filter.hpp"

#include "audio/dsp/param_table.hpp"

#include <algorithm>

namespace zorvi::audio::effects {

PassFilter::PassFilter(Kind kind) : kind_(kind), freq_(kind == Kind::low ? 18000.0f : 80.0f) {}

std::string_view PassFilter::id() const noexcept {
    return kind_ == Kind::low ? "lowpass" : "highpass";
}

std::string PassFilter::name() const {
    return std::string(id());
}

void PassFilter::prepare(uint32_t sample_rate, uint8_t channels) {
    sample_rate_ = float(sample_rate);
    channels_ = channels;
    rebuild();
}

void PassFilter::rebuild() noexcept {
    const size_t wanted = std::min<size_t>(channels_, k_max_channels);
    // Going from 2 to 6 channels zeroes places 2 to 5 only; places dropped by a smaller count are
    // zeroed when they come back.
    for (size_t i = sections_; i < wanted; ++i)
        filters_[i] = SplitBiquad{};
    sections_ = wanted;
    const BiquadCoefficients c = kind_ == Kind::low
                                     ? lowpass_coefficients(freq_, q_, sample_rate_)
                                     : highpass_coefficients(freq_, q_, sample_rate_);
    for (size_t i = 0; i < sections_; ++i)
        filters_[i].c = c;
}

void PassFilter::process(std::span<float> samples) noexcept {
    const size_t ch = channels_;
    // Ten channels get eight sections, and 8 < 10 returns here before the loop could index past
    // the array.
    if (ch == 0 || sections_ < ch)
        return;
    const size_t frames = samples.size() / ch;
    float *s = samples.data();
    if (ch == 2) {
        SplitBiquad l = filters_[0], r = filters_[1];
        for (size_t f = 0; f < frames; ++f, s += 2) {
            s[0] = l.run(s[0]);
            s[1] = r.run(s[1]);
        }
        // The loop ran on local copies; without this write-back the next block would start from
        // old filter memory.
        filters_[0] = l;
        filters_[1] = r;
        return;
    }
    for (size_t f = 0; f < frames; ++f)
        for (size_t i = 0; i < ch; ++i, ++s)
            *s = filters_[i].run(*s);
}

size_t PassFilter::stereo_sections(std::span<CascadeSection> out) noexcept {
    if (channels_ != 2 || sections_ < 2 || out.empty())
        return 0;
    // Lends pointers, not copies: the cascade writes its final state back through them, so this
    // processor must outlive the run.
    out[0].split[0] = &filters_[0];
    out[0].split[1] = &filters_[1];
    return 1;
}

void PassFilter::reset() {
    for (SplitBiquad &f : filters_)
        f.clear();
}

// Either parameter rebuilds the sections, which gives a fresh pass filter its sections too.
const Param<PassFilter> PassFilter::k_params[] = {
    {"freq", &PassFilter::freq_, 20.0f, 20000.0f, " out of range 20\u201320000", true,
     &PassFilter::rebuild},
    {"q", &PassFilter::q_, 0.1f, 10.0f, " out of range 0.1\u201310", false, &PassFilter::rebuild},
};

Result<void> PassFilter::set_param(const std::string &name, float value) {
    return param_table::set(k_params, id(), *this, name, value);
}

std::optional<ParamRange> PassFilter::param_range(const std::string &name) const {
    return param_table::range(k_params, name);
}

std::optional<float> PassFilter::get_param(const std::string &name) const {
    return param_table::get(k_params, *this, name);
}

std::vector<std::pair<std::string, float>> PassFilter::params() const {
    return param_table::values(k_params, *this);
}

// The copy takes the filter memory along with the settings.
std::unique_ptr<DspProcessor> PassFilter::clone() const {
    return std::make_unique<PassFilter>(*this);
}

} // namespace zorvi::audio::effects
