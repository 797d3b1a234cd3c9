#pragma once
// Five bands in series per channel: a low shelf, three peaks and a high shelf. The parametric
// and the graphic kind are the same processor under two ids; the id heads every message.
#include <array>
#include <string_view>

#include "audio/dsp/chain/dsp_processor.hpp"
#include "audio/dsp/effects/filters/biquad.hpp"
#include "audio/dsp/effects/filters/section_cascade.hpp"

namespace zorvi::audio::effects {

enum class EqBandKind : uint8_t { low_shelf = 0, peaking = 1, high_shelf = 2 };

struct EqBand {
    float freq;
    float gain; // dB
    float q;    // the shelves ignore it (slope 1)
    EqBandKind kind;
};

class Equalizer final : public SectionProcessor {
public:
    static constexpr size_t k_bands = 5;
    static constexpr size_t k_max_channels = 8;

    // `id` is "equalizer" or "graphic_eq" (a literal: it outlives the processor).
    explicit Equalizer(std::string_view id);

    std::string name() const override { return std::string(id_); }
    void prepare(uint32_t sample_rate, uint8_t channels) override;
    void process(std::span<float> samples) noexcept override;
    void reset() override;
    Result<void> set_param(const std::string &name, float value) override;
    std::optional<ParamRange> param_range(const std::string &name) const override;
    std::optional<float> get_param(const std::string &name) const override;
    std::vector<std::pair<std::string, float>> params() const override;
    std::unique_ptr<DspProcessor> clone() const override;
    size_t stereo_sections(std::span<CascadeSection> out) noexcept override;

private:
    void recompute(size_t band) noexcept; // coefficients only, memory stays
    bool flat_at_rest() const noexcept;

    std::string_view id_;
    std::array<EqBand, k_bands> bands_;
    std::array<Biquad, k_bands * k_max_channels> filters_{}; // band by band, 8 places each
    float sample_rate_ = 48000.0f;
    uint8_t channels_ = 2;
};

std::unique_ptr<DspProcessor> make_equalizer();

} // namespace zorvi::audio::effects
