#include "audio/dsp/effects/filters/equalizer/equalizer.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <variant>

#include <fmt/format.h>

#include "audio/dsp/param_table.hpp"

namespace zorvi::audio::effects {

namespace {

// By field; a band's name is "band{index}_{field}", and a refusal names the field alone.
constexpr Param<EqBand> k_fields[] = {
    {"freq", &EqBand::freq, 20.0f, 20000.0f, " out of range", true},
    {"gain", &EqBand::gain, -24.0f, 24.0f, " out of range -24..+24 dB"},
    {"q", &EqBand::q, 0.1f, 10.0f, " out of range 0.1\u201310"},
};

struct BandName {
    size_t band;
    const Param<EqBand> *field;
};

// A band parameter name, or the message of the first rule it breaks (before any range test).
std::variant<BandName, std::string> read_name(std::string_view id, std::string_view name) {
    if (!name.starts_with("band"))
        return unknown_param_message(id, name);
    const std::string_view rest = name.substr(4);
    const size_t underscore = rest.find('_');
    if (underscore == std::string_view::npos)
        return fmt::format("{}: malformed param '{}'", id, name);
    std::string_view digits = rest.substr(0, underscore);
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    uint64_t band = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), band);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return fmt::format("{}: bad band index in '{}'", id, name);
    if (band > 4)
        return fmt::format("{}: band {} out of range 0\u2013{}", id, band, 4);
    const std::string_view sub = rest.substr(underscore + 1);
    if (const Param<EqBand> *field = param_table::find(k_fields, sub))
        return BandName{size_t(band), field};
    return fmt::format("{}: unknown sub-param '{}'", id, sub);
}

// The same rules without building a message: the audio thread replays accepted names.
std::optional<BandName> read_valid_name(std::string_view name) noexcept {
    if (!name.starts_with("band"))
        return std::nullopt;
    const std::string_view rest = name.substr(4);
    const size_t underscore = rest.find('_');
    if (underscore == std::string_view::npos)
        return std::nullopt;
    std::string_view digits = rest.substr(0, underscore);
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    uint64_t band = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), band);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || band > 4)
        return std::nullopt;
    if (const Param<EqBand> *field = param_table::find(k_fields, rest.substr(underscore + 1)))
        return BandName{size_t(band), field};
    return std::nullopt;
}

} // namespace

Equalizer::Equalizer(std::string_view id)
    : id_(id), bands_{{{100.0f, 0.0f, 0.707f, EqBandKind::low_shelf},
                       {400.0f, 0.0f, 1.0f, EqBandKind::peaking},
                       {1000.0f, 0.0f, 1.0f, EqBandKind::peaking},
                       {4000.0f, 0.0f, 1.0f, EqBandKind::peaking},
                       {10000.0f, 0.0f, 0.707f, EqBandKind::high_shelf}}} {}

void Equalizer::recompute(size_t band) noexcept {
    const EqBand &b = bands_[band];
    BiquadCoefficients c;
    switch (b.kind) {
    case EqBandKind::low_shelf:
        c = low_shelf_coefficients(b.freq, b.gain, sample_rate_);
        break;
    case EqBandKind::peaking:
        c = peaking_coefficients(b.freq, b.gain, b.q, sample_rate_);
        break;
    case EqBandKind::high_shelf:
        c = high_shelf_coefficients(b.freq, b.gain, sample_rate_);
        break;
    }
    for (size_t ch = 0; ch < channels_; ++ch)
        filters_[band * k_max_channels + ch].c = c;
}

void Equalizer::prepare(uint32_t sample_rate, uint8_t channels) {
    sample_rate_ = float(sample_rate);
    channels_ = uint8_t(std::min<size_t>(channels, k_max_channels));
    for (size_t band = 0; band < k_bands; ++band)
        recompute(band);
}

namespace {

using EqualizerLanes = float __attribute__((vector_size(16)));
using LaneMask = int __attribute__((vector_size(16)));

// The five stereo bands skewed over three vectors: at step n band k works on frame n - k, so
// every band of both channels runs at once instead of waiting for the band before it.
// EqualizerLanes hold (band 2j left, band 2j right, band 2j+1 left, band 2j+1 right) of vector j;
// the last two lanes of vector 2 are idle. Each lane does Biquad::run's operations in its order (no
// fused multiply-add), so the result equals the scalar sections' bit for bit.
struct SkewedBands {
    static constexpr size_t k_vectors = 3;
    EqualizerLanes b0[k_vectors], b1[k_vectors], b2[k_vectors], a1[k_vectors], a2[k_vectors];
    EqualizerLanes z1[k_vectors], z2[k_vectors];
    EqualizerLanes y[k_vectors] = {}; // this step's outputs, the next bands' inputs

    // `active` masks the lanes whose band has a frame at this step (the pipeline's fill and
    // drain); the others keep their memory.
    template <bool Masked>
    inline void step(float left, float right, const LaneMask *active) noexcept {
        const EqualizerLanes in = {left, right, 0.0f, 0.0f};
        const EqualizerLanes x[k_vectors] = {
            __builtin_shuffle(in, y[0], LaneMask{0, 1, 4, 5}),
            __builtin_shuffle(y[0], y[1], LaneMask{2, 3, 4, 5}),
            __builtin_shuffle(y[1], EqualizerLanes{}, LaneMask{2, 3, 4, 5})};
        for (size_t j = 0; j < k_vectors; ++j) {
            const EqualizerLanes out = b0[j] * x[j] + z1[j];
            const EqualizerLanes next_z1 = (b1[j] * x[j] + z2[j]) - a1[j] * out;
            const EqualizerLanes next_z2 = b2[j] * x[j] - a2[j] * out;
            if constexpr (Masked) {
                z1[j] = active[j] ? next_z1 : z1[j];
                z2[j] = active[j] ? next_z2 : z2[j];
            } else {
                z1[j] = next_z1;
                z2[j] = next_z2;
            }
            y[j] = out;
        }
    }
};

constexpr LaneMask k_lane_band[SkewedBands::k_vectors] = {
    {0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 1 << 30, 1 << 30}};

// A section at 0 dB (b0 1, the zeros equal to the poles) whose memory is +0 gives out its input
// and keeps its memory at +0, for every finite input but -0 and subnormals (which it turns into
// +0 and may leave a -0 behind).
bool passes_unchanged(const Biquad &f) noexcept {
    return f.c.b0 == 1.0f && f.c.b1 == f.c.a1 && f.c.b2 == f.c.a2 &&
           std::bit_cast<uint32_t>(f.z1) == 0 && std::bit_cast<uint32_t>(f.z2) == 0;
}

// Whether every sample is +0 or a normal finite number: subnormals, -0, infinities and NaNs
// are odd. Signed compares only, which every vector unit has.
bool plain_samples(std::span<const float> samples) noexcept {
    using Words = int32_t __attribute__((vector_size(16)));
    Words any = {};
    size_t i = 0;
    for (; i + 4 <= samples.size(); i += 4) {
        Words bits;
        std::memcpy(&bits, samples.data() + i, sizeof bits);
        const Words above_smallest = (bits & 0x7fffffff) - 0x00800000;
        any |= (bits != 0) & ((above_smallest < 0) | (above_smallest > 0x7effffff));
    }
    bool plain = (any[0] | any[1] | any[2] | any[3]) == 0;
    for (; i < samples.size(); ++i) {
        const int32_t bits = std::bit_cast<int32_t>(samples[i]);
        const int32_t above_smallest = (bits & 0x7fffffff) - 0x00800000;
        plain &= bits == 0 || (above_smallest >= 0 && above_smallest <= 0x7effffff);
    }
    return plain;
}

} // namespace

bool Equalizer::flat_at_rest() const noexcept {
    bool flat = true;
    for (size_t band = 0; band < k_bands; ++band)
        for (size_t i = 0; i < channels_; ++i)
            flat &= passes_unchanged(filters_[band * k_max_channels + i]);
    return flat;
}

void Equalizer::process(std::span<float> samples) noexcept {
    const size_t ch = channels_;
    if (ch == 0)
        return;
    const size_t frames = samples.size() / ch;
    float *s = samples.data();
    // All five bands flat and at rest (the equaliser as added, before any band is moved): the
    // block would come out as it went in, so it is only checked.
    if (flat_at_rest() && plain_samples(samples.first(frames * ch)))
        return;
    if (ch == 2) {
        SkewedBands k;
        auto lane = [&](size_t band, size_t channel) -> const Biquad & {
            return filters_[band * k_max_channels + channel];
        };
        for (size_t j = 0; j < SkewedBands::k_vectors; ++j) {
            const size_t lo = 2 * j, hi = 2 * j + 1;
            const bool has_hi = hi < k_bands;
            auto pick = [&](auto field) {
                const float none = 0.0f;
                return EqualizerLanes{field(lane(lo, 0)), field(lane(lo, 1)),
                                      has_hi ? field(lane(hi, 0)) : none,
                                      has_hi ? field(lane(hi, 1)) : none};
            };
            k.b0[j] = pick([](const Biquad &b) { return b.c.b0; });
            k.b1[j] = pick([](const Biquad &b) { return b.c.b1; });
            k.b2[j] = pick([](const Biquad &b) { return b.c.b2; });
            k.a1[j] = pick([](const Biquad &b) { return b.c.a1; });
            k.a2[j] = pick([](const Biquad &b) { return b.c.a2; });
            k.z1[j] = pick([](const Biquad &b) { return b.z1; });
            k.z2[j] = pick([](const Biquad &b) { return b.z2; });
        }
        constexpr size_t depth = k_bands - 1; // steps between a frame's first and last band
        const size_t steps = frames + depth;
        auto masked = [&](size_t n) {
            LaneMask active[SkewedBands::k_vectors];
            for (size_t j = 0; j < SkewedBands::k_vectors; ++j) {
                const LaneMask back = int(n) - k_lane_band[j]; // the frame each lane is on
                active[j] = (back >= 0) & (back < int(frames));
            }
            const bool fresh = n < frames;
            k.step<true>(fresh ? s[2 * n] : 0.0f, fresh ? s[2 * n + 1] : 0.0f, active);
        };
        auto emit = [&](size_t n) {
            s[2 * (n - depth)] = k.y[2][0];
            s[2 * (n - depth) + 1] = k.y[2][1];
        };
        size_t n = 0;
        for (; n < std::min(depth, steps); ++n)
            masked(n);
        for (; n < frames; ++n) {
            k.step<false>(s[2 * n], s[2 * n + 1], nullptr);
            emit(n);
        }
        for (; n < steps; ++n) {
            masked(n);
            if (n >= depth)
                emit(n);
        }
        for (size_t j = 0; j < SkewedBands::k_vectors; ++j)
            for (size_t half = 0; half < 2; ++half) {
                const size_t band = 2 * j + half;
                if (band >= k_bands)
                    continue;
                for (size_t c = 0; c < 2; ++c) {
                    Biquad &f = filters_[band * k_max_channels + c];
                    f.z1 = k.z1[j][2 * half + c];
                    f.z2 = k.z2[j][2 * half + c];
                }
            }
        return;
    }
    for (size_t n = 0; n < frames; ++n)
        for (size_t i = 0; i < ch; ++i, ++s)
            for (size_t band = 0; band < k_bands; ++band)
                *s = filters_[band * k_max_channels + i].run(*s);
}

size_t Equalizer::stereo_sections(std::span<CascadeSection> out) noexcept {
    // All bands flat and at rest: on its own the block is only checked (see process).
    if (channels_ != 2 || out.size() < k_bands || flat_at_rest())
        return 0;
    for (size_t band = 0; band < k_bands; ++band)
        for (size_t c = 0; c < 2; ++c)
            out[band].tdf[c] = &filters_[band * k_max_channels + c];
    return k_bands;
}

void Equalizer::reset() {
    for (Biquad &f : filters_)
        f.clear();
}

Result<void> Equalizer::set_param(const std::string &name, float value) {
    BandName which;
    if (auto valid = read_valid_name(name)) {
        which = *valid;
    } else {
        auto read = read_name(id_, name);
        if (auto *message = std::get_if<std::string>(&read))
            return fail(std::move(*message));
        which = std::get<BandName>(read);
    }
    if (auto ok = which.field->check(id_, value); !ok)
        return ok;
    which.field->write(bands_[which.band], value);
    recompute(which.band);
    return {};
}

std::optional<ParamRange> Equalizer::param_range(const std::string &name) const {
    if (auto which = read_valid_name(name))
        return which->field->range();
    return std::nullopt;
}

std::optional<float> Equalizer::get_param(const std::string &name) const {
    if (auto which = read_valid_name(name))
        return which->field->read(bands_[which->band]);
    return std::nullopt;
}

std::vector<std::pair<std::string, float>> Equalizer::params() const {
    std::vector<std::pair<std::string, float>> out;
    out.reserve(k_bands * std::size(k_fields));
    for (size_t band = 0; band < k_bands; ++band)
        for (const Param<EqBand> &field : k_fields)
            out.emplace_back(fmt::format("band{}_{}", band, field.name), field.read(bands_[band]));
    return out;
}

std::unique_ptr<DspProcessor> Equalizer::clone() const {
    return std::make_unique<Equalizer>(*this);
}

std::unique_ptr<DspProcessor> make_equalizer() {
    return std::make_unique<Equalizer>("equalizer");
}

} // namespace zorvi::audio::effects
