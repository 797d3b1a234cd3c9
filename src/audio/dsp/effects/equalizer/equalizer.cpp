/*
 * Runs interleaved audio through five filter bands in series: a low shelf, three peaks and a high
 * shelf. A setting arrives by name, is parsed and range-checked, lands in bands_, and is turned by
 * recompute into coefficients in filters_, which process then applies. prepare supplies the sample
 * rate and channel count that this step depends on. filters_ holds one section per band and
 * channel, grouped by band, and its memory carries over from one block to the next.
 */
#include "audio/dsp/effects/equalizer/equalizer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "audio/dsp/effects/param_range.hpp"

namespace zorvi::audio::effects {

namespace {

// The values index k_fields, so the two must keep the same order.
enum class Field { freq, gain, q };

struct BandName {
    size_t band;
    Field field;
};

// A band parameter name, or the message of the first rule it breaks (before any range test).
std::variant<BandName, std::string> read_name(std::string_view id, std::string_view name) {
    if (!name.starts_with("band"))
        return fmt::format("{}: unknown param '{}'", id, name);
    const std::string_view rest = name.substr(4);
    const size_t underscore = rest.find('_');
    if (underscore == std::string_view::npos)
        return fmt::format("{}: malformed param '{}'", id, name);
    std::string_view digits = rest.substr(0, underscore);
    // from_chars takes no leading plus, so one is dropped here: "band+2_gain" means band 2, while
    // "band++2_gain" is still refused.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    uint64_t band = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), band);
    // The end test refuses digits followed by anything else: in "band1x_freq" parsing stops at the
    // x. A number too large for 64 bits also ends here, so it is called a bad index and not one
    // out of range.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return fmt::format("{}: bad band index in '{}'", id, name);
    // 4 is the last band index and has to move together with k_bands. It is tested before the
    // sub-parameter, so "band7_foo" is refused for its band.
    if (band > 4)
        return fmt::format("{}: band {} out of range 0\u2013{}", id, band, 4);
    // The split is at the first underscore, so "band1_q_x" asks for the sub-parameter "q_x".
    const std::string_view sub = rest.substr(underscore + 1);
    if (sub == "freq")
        return BandName{size_t(band), Field::freq};
    if (sub == "gain")
        return BandName{size_t(band), Field::gain};
    if (sub == "q")
        return BandName{size_t(band), Field::q};
    return fmt::format("{}: unknown sub-param '{}'", id, sub);
}

// The same rules without building a message: the audio thread replays accepted names.
std::optional<BandName> read_valid_name(std::string_view name) noexcept {
    // Keep these tests in step with read_name. set_param trusts a name accepted here without
    // asking read_name, so a looser test would let through an index that bands_ can't hold.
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
    const std::string_view sub = rest.substr(underscore + 1);
    if (sub == "freq")
        return BandName{size_t(band), Field::freq};
    if (sub == "gain")
        return BandName{size_t(band), Field::gain};
    if (sub == "q")
        return BandName{size_t(band), Field::q};
    return std::nullopt;
}

// Spelled out so that params need not format them. The columns are freq, gain, q, the order in
// which params reads the fields.
constexpr const char *k_names[Equalizer::k_bands][3] = {
    {"band0_freq", "band0_gain", "band0_q"}, {"band1_freq", "band1_gain", "band1_q"},
    {"band2_freq", "band2_gain", "band2_q"}, {"band3_freq", "band3_gain", "band3_q"},
    {"band4_freq", "band4_gain", "band4_q"},
};

} // namespace

// At 0 dB each band's zeros equal its poles, so the defaults leave the sound unchanged. The
// shelves' q of 0.707 is stored and reported, but recompute doesn't use it.
Equalizer::Equalizer(std::string_view id)
    : id_(id), bands_{{{100.0f, 0.0f, 0.707f, EqBandKind::low_shelf},
                       {400.0f, 0.0f, 1.0f, EqBandKind::peaking},
                       {1000.0f, 0.0f, 1.0f, EqBandKind::peaking},
                       {4000.0f, 0.0f, 1.0f, EqBandKind::peaking},
                       {10000.0f, 0.0f, 0.707f, EqBandKind::high_shelf}}} {}

// Replaces just the coefficients. The sections keep z1 and z2, so a setting changed between blocks
// carries on from the running signal instead of restarting from silence.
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
    // The stride is k_max_channels, not channels_, so a section's slot doesn't move when the
    // channel count changes. Slots past channels_ keep their old coefficients, which is why
    // prepare recomputes every band.
    for (size_t ch = 0; ch < channels_; ++ch)
        filters_[band * k_max_channels + ch].c = c;
}

// Rate and channel count are set first because recompute reads both. Filter memory is left alone;
// reset clears it.
void Equalizer::prepare(uint32_t sample_rate, uint8_t channels) {
    sample_rate_ = float(sample_rate);
    channels_ = uint8_t(std::min<size_t>(channels, k_max_channels));
    for (size_t band = 0; band < k_bands; ++band)
        recompute(band);
}

void Equalizer::process(std::span<float> samples) noexcept {
    const size_t ch = channels_;
    if (ch == 0)
        return;
    // Rounds down, so an incomplete last frame is left untouched: 7 stereo samples make 3 frames
    // and the seventh stays as it was.
    const size_t frames = samples.size() / ch;
    float *s = samples.data();
    if (ch == 2) {
        // Left and right as two lanes of one vector: the same operations in the same order on
        // each lane (no fused multiply-add), so the result equals the scalar sections'.
        using Lanes = float __attribute__((vector_size(16)));
        struct Pair {
            Lanes b0, b1, b2, a1, a2, z1, z2;
        } p[k_bands];
        // Coefficients and memory are copied into vectors for the whole block, left in lane 0 and
        // right in lane 1. Lanes 2 and 3 are idle zeros.
        for (size_t band = 0; band < k_bands; ++band) {
            const Biquad &l = filters_[band * k_max_channels];
            const Biquad &r = filters_[band * k_max_channels + 1];
            p[band] = {Lanes{l.c.b0, r.c.b0, 0, 0}, Lanes{l.c.b1, r.c.b1, 0, 0},
                       Lanes{l.c.b2, r.c.b2, 0, 0}, Lanes{l.c.a1, r.c.a1, 0, 0},
                       Lanes{l.c.a2, r.c.a2, 0, 0}, Lanes{l.z1, r.z1, 0, 0},
                       Lanes{l.z2, r.z2, 0, 0}};
        }
        for (size_t n = 0; n < frames; ++n, s += 2) {
            Lanes x = {s[0], s[1], 0, 0};
            for (Pair &q : p) {
                const Lanes y = q.b0 * x + q.z1;
                // Needs the old z2, so it must come before the next line overwrites it.
                q.z1 = (q.b1 * x + q.z2) - q.a1 * y; // as Biquad::run
                q.z2 = q.b2 * x - q.a2 * y;
                // One band's output is the next band's input.
                x = y;
            }
            s[0] = x[0];
            s[1] = x[1];
        }
        // Hands the memory back for the next block; without this each block would start from stale
        // state. The coefficients haven't changed, so they aren't copied.
        for (size_t band = 0; band < k_bands; ++band) {
            Biquad &l = filters_[band * k_max_channels];
            Biquad &r = filters_[band * k_max_channels + 1];
            l.z1 = p[band].z1[0];
            l.z2 = p[band].z2[0];
            r.z1 = p[band].z1[1];
            r.z2 = p[band].z2[1];
        }
        return;
    }
    // For other channel counts, each sample is filtered in place, with *s carrying the result from
    // band to band.
    for (size_t n = 0; n < frames; ++n)
        for (size_t i = 0; i < ch; ++i, ++s)
            for (size_t band = 0; band < k_bands; ++band)
                *s = filters_[band * k_max_channels + i].run(*s);
}

// Covers every slot, including channels not in use, and keeps the coefficients.
void Equalizer::reset() {
    for (Biquad &f : filters_)
        f.clear();
}

namespace {

// By field, in the order of Field; the band's name is the parameter's message name.
constexpr ParamLimits k_fields[] = {
    {"freq", 20.0f, 20000.0f, " out of range", true},
    {"gain", -24.0f, 24.0f, " out of range -24..+24 dB"},
    {"q", 0.1f, 10.0f, " out of range 0.1\u201310"}};

} // namespace

// Both the name and the range are checked before anything is written, so a refused call leaves the
// band and its filters as they were.
Result<void> Equalizer::set_param(const std::string &name, float value) {
    BandName which;
    if (auto valid = read_valid_name(name)) {
        which = *valid;
    } else {
        auto read = read_name(id_, name);
        if (auto *message = std::get_if<std::string>(&read))
            return fail(std::move(*message));
        // Reached only if read_name accepts a name that read_valid_name refused.
        which = std::get<BandName>(read);
    }
    const ParamLimits &limits = k_fields[static_cast<size_t>(which.field)];
    if (!in_range(value, limits.lo, limits.hi))
        return fail(range_message(id_, limits.name, value, limits.tail));
    EqBand &b = bands_[which.band];
    switch (which.field) {
    case Field::freq:
        b.freq = value;
        break;
    case Field::gain:
        b.gain = value;
        break;
    case Field::q:
        b.q = value;
        break;
    }
    // Only the changed band is recomputed. For a shelf's q this yields the same coefficients as
    // before.
    recompute(which.band);
    return {};
}

// Limits depend on the field alone, so each band reports the same range for it.
std::optional<ParamRange> Equalizer::param_range(const std::string &name) const {
    if (auto which = read_valid_name(name))
        return k_fields[static_cast<size_t>(which->field)].range();
    return std::nullopt;
}

std::optional<float> Equalizer::get_param(const std::string &name) const {
    const auto which = read_valid_name(name);
    if (!which)
        return std::nullopt;
    const EqBand &b = bands_[which->band];
    switch (which->field) {
    case Field::freq:
        return b.freq;
    case Field::gain:
        return b.gain;
    case Field::q:
        return b.q;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, float>> Equalizer::params() const {
    std::vector<std::pair<std::string, float>> out;
    // Three fields for each of five bands: 15 entries, from band0_freq to band4_q.
    out.reserve(k_bands * 3);
    for (size_t band = 0; band < k_bands; ++band) {
        out.emplace_back(k_names[band][0], bands_[band].freq);
        out.emplace_back(k_names[band][1], bands_[band].gain);
        out.emplace_back(k_names[band][2], bands_[band].q);
    }
    return out;
}

std::unique_ptr<DspProcessor> Equalizer::clone() const {
    return std::make_unique<Equalizer>(*this);
}

std::unique_ptr<DspProcessor> make_equalizer() {
    return std::make_unique<Equalizer>("equalizer");
}

} // namespace zorvi::audio::effects
