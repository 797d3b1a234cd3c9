#pragma once
// Peak limiter: the gain falls at once to keep every sample at or below the ceiling and
// recovers exponentially.
#include <vector>

#include "audio/dsp/chain/dsp_processor.hpp"
#include "audio/dsp/param_table.hpp"

namespace zorvi::audio::effects {

class Limiter final : public DspProcessor {
public:
    Limiter();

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
    void derive() noexcept;

    static constexpr std::string_view k_id = "limiter";
    static const Param<Limiter> k_params[];

    float ceiling_ = -1.0f; // dBFS
    float release_ms_ = 50.0f;
    std::vector<float> gains_; // one per channel; its length is the channel count
    float sample_rate_ = 48000.0f;
    float release_coef_ = 0.0f;
};

std::unique_ptr<DspProcessor> make_limiter();

} // namespace zorvi::audio::effects
