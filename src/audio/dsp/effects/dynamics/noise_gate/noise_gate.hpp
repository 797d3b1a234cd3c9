/*
 * Declares a DspProcessor that keeps its threshold and times in dB and milliseconds next to
 * per-sample steps, a sample count and a coefficient, with one state record for each channel.
 */
#pragma once
// Gate with a peak detector and a per-channel open, hold and close cycle with linear ramps.
#include <vector>

#include "audio/dsp/chain/dsp_processor.hpp"
#include "audio/dsp/param_table.hpp"

namespace zorvi::audio::effects {

enum class GatePhase : uint8_t { closed = 0, attack = 1, open = 2, hold = 3, release = 4 };

struct ChannelGate {
    float gain = 0.0f; // 0 to 1
    uint32_t hold = 0; // samples left
    float envelope = 0.0f;
    // A new record starts closed at gain 0 with no hold left.
    GatePhase phase = GatePhase::closed;
};

class NoiseGate final : public DspProcessor {
public:
    NoiseGate();

    std::string name() const override { return std::string(k_id); }
    void prepare(uint32_t sample_rate, uint8_t channels) override;
    // Being noexcept, an exception leaving this call, such as one from a failed allocation, would
    // end the program.
    void process(std::span<float> samples) noexcept override;
    void reset() override;
    Result<void> set_param(const std::string &name, float value) override;
    std::optional<ParamRange> param_range(const std::string &name) const override;
    std::optional<float> get_param(const std::string &name) const override;
    std::vector<std::pair<std::string, float>> params() const override;
    std::unique_ptr<DspProcessor> clone() const override;

private:
    void derive() noexcept;

    static constexpr std::string_view k_id = "noise_gate";
    // Declared without a bound, so code that sees just this declaration can't take the array's
    // size or loop over it.
    static const Param<NoiseGate> k_params[];

    float threshold_ = -60.0f; // dBFS
    float attack_ms_ = 1.0f;
    float hold_ms_ = 50.0f;
    float release_ms_ = 100.0f;
    std::vector<ChannelGate> states_; // one per channel; its length is the channel count
    float sample_rate_ = 48000.0f;
    float attack_step_ = 0.0f;
    float release_step_ = 0.0f;
    // In samples: 50 ms at 48000 Hz is 2400.
    uint32_t hold_samples_ = 0;
    float envelope_coef_ = 0.0f;
};

std::unique_ptr<DspProcessor> make_noise_gate();

} // namespace zorvi::audio::effects
