/*
 * Declares an effect whose own state is just a width and a channel count, which is why clone() can
 * be a plain copy.
 */
#pragma once
// Widens or narrows the stereo image by scaling the side of a mid/side split. No running state.
#include "audio/dsp/chain/dsp_processor.hpp"
#include "audio/dsp/param_table.hpp"

namespace zorvi::audio::effects {

class StereoEnhancer final : public DspProcessor {
public:
    std::string name() const override { return std::string(k_id); }
    void prepare(uint32_t sample_rate, uint8_t channels) override;
    void process(std::span<float> samples) noexcept override;
    void reset() override {}
    Result<void> set_param(const std::string &name, float value) override;
    std::optional<ParamRange> param_range(const std::string &name) const override;
    std::optional<float> get_param(const std::string &name) const override;
    std::vector<std::pair<std::string, float>> params() const override;
    std::unique_ptr<DspProcessor> clone() const override;

private:
    // Also the prefix of the messages that refuse a parameter.
    static constexpr std::string_view k_id = "stereo_enhancer";
    static const Param<StereoEnhancer> k_params[];

    // Above 1, so an instance nobody has set already widens: left 0.8 and right 0.2 come out as
    // about 0.86 and 0.14.
    float width_ = 1.2f;
    uint8_t channels_ = 2;
};

std::unique_ptr<DspProcessor> make_stereo_enhancer();

} // namespace zorvi::audio::effects
