#pragma once
// The high-pass and low-pass kinds: one section per channel. Until it is prepared or given a
// parameter a pass filter has no sections and leaves audio untouched.
#include <array>
#include <vector>

#include "audio/dsp/chain/dsp_processor.hpp"
#include "audio/dsp/effects/filters/biquad.hpp"
#include "audio/dsp/effects/filters/section_cascade.hpp"
#include "audio/dsp/param_table.hpp"

namespace zorvi::audio::effects {

class PassFilter final : public SectionProcessor {
public:
    enum class Kind { low, high };
    explicit PassFilter(Kind kind);

    std::string name() const override;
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
    // Sizes the sections to the channels (new ones from zero memory, the others keep theirs)
    // and gives them all the current coefficients. Fixed storage, so the audio thread's
    // replay of a parameter never allocates; more than eight channels stay untouched.
    void rebuild() noexcept;
    std::string_view id() const noexcept;

    static const Param<PassFilter> k_params[];
    static constexpr size_t k_max_channels = 8;
    Kind kind_;
    std::array<SplitBiquad, k_max_channels> filters_{};
    size_t sections_ = 0;
    float freq_;
    float q_ = 0.707f;
    float sample_rate_ = 48000.0f;
    uint8_t channels_ = 2;
};

} // namespace zorvi::audio::effects
