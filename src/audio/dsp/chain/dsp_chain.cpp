#include "audio/dsp/chain/dsp_chain.hpp"

namespace zorvi::audio {

void DSPChain::prepare(uint32_t sample_rate, uint8_t channels) {
    sample_rate_ = sample_rate;
    channels_ = channels;
    for (auto &p : processors_)
        p->prepare(sample_rate, channels);
}

void DSPChain::process(std::span<float> samples) noexcept {
    if (!enabled_)
        return;
    for (auto &p : processors_)
        p->process(samples);
}

void DSPChain::add_processor(std::unique_ptr<DspProcessor> processor) {
    if (!processor)
        return;
    if (sample_rate_ != 0)
        processor->prepare(sample_rate_, channels_);
    processors_.push_back(std::move(processor));
}

} // namespace zorvi::audio
