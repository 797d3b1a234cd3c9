/*
 * Turns each channel down by a gain worked out from its own smoothed squared level, so channels
 * are not linked. prepare sets the channel count and rate and clears the envelopes, which process
 * then carries from block to block.
 */
#pragma once
// Feed-forward compressor with a power envelope per channel, a soft knee and make-up gain.
#include <vector>

#include "audio/dsp/chain/dsp_processor.hpp"
#include "audio/dsp/param_table.hpp"

namespace zorvi::audio::effects {

class Compressor final : public DspProcessor {
public:
    Compressor();

    std::string name() const override { return std::string(k_id); }
    void prepare(uint32_t sample_rate, uint8_t channels) override;
    void process(std::span<float> samples) noexcept override;
    void reset() override;
    Result<void> set_param(const std::string &name, float value) override;
    std::optional<ParamRange> param_range(const std::string &name) const override;
    std::optional<float> get_param(const std::string &name) const override;
    std::vector<std::pair<std::string, float>> params() const override;
    std::unique_ptr<DspProcessor> clone() const override;

private:
    // Needed after a change of sample_rate_, attack_ms_ or release_ms_, since process reads only
    // the two coefficients.
    void derive() noexcept;

    static constexpr std::string_view k_id = "compressor";
    static const Param<Compressor> k_params[];

    float threshold_ = -18.0f;
    float ratio_ = 3.0f;
    float attack_ms_ = 10.0f;
    float release_ms_ = 100.0f;
    float makeup_gain_ = 0.0f;
    // In dB; process raises 0 to 0.001 so that dividing by the knee stays finite.
    float knee_ = 6.0f;
    std::vector<float> envelopes_; // one per channel; its length is the channel count
    float sample_rate_ = 48000.0f;
    float attack_coef_ = 0.0f;
    float release_coef_ = 0.0f;
};

std::unique_ptr<DspProcessor> make_compressor();

} // namespace zorvi::audio::effects
