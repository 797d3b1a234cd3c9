#include "audio/dsp/chain/dsp_chain.hpp"

#include <algorithm>
#include <bit>

namespace zorvi::audio {

void DSPChain::prepare(uint32_t sample_rate, uint8_t channels) {
    sample_rate_ = sample_rate;
    channels_ = channels;
    for (auto &p : processors_)
        p->prepare(sample_rate, channels);
    ++layout_;
}

void DSPChain::add_processor(std::unique_ptr<DspProcessor> processor) {
    if (!processor)
        return;
    if (sample_rate_ != 0)
        processor->prepare(sample_rate_, channels_);
    processors_.push_back(std::move(processor));
    ++layout_;
}

bool run_chain(const ChainSnapshot &chain, std::span<float> samples) noexcept {
    if (!chain.enabled)
        return true;
    ChainStages &stages = *chain.stages;
    if (stages.in_use.exchange(true, std::memory_order_acquire))
        return false;
    const size_t n = std::min(stages.stages.size(), chain.params.size());
    for (size_t i = 0; i < n; ++i) {
        ChainStages::Stage &stage = stages.stages[i];
        const auto &wanted = chain.params[i];
        const size_t m = std::min(wanted.size(), stage.applied.size());
        for (size_t j = 0; j < m; ++j) {
            const float value = wanted[j].second;
            if (std::bit_cast<uint32_t>(value) == std::bit_cast<uint32_t>(stage.applied[j]))
                continue;
            (void)stage.processor->set_param(wanted[j].first, value);
            stage.applied[j] = value;
        }
        stage.processor->process(samples);
    }
    stages.in_use.store(false, std::memory_order_release);
    return true;
}

void SharedDspChain::publish() {
    std::shared_ptr<const ChainSnapshot> current = published.snapshot();
    const bool relayout = chain.layout() != published_layout_;
    if (!relayout && chain.edits() == published_edits_ && chain.enabled() == current->enabled)
        return; // a reader's lock publishes nothing
    auto next = std::make_shared<ChainSnapshot>();
    next->enabled = chain.enabled();
    next->sample_rate = chain.sample_rate();
    next->channels = chain.channels();
    const DSPChain &model = chain;
    for (size_t i = 0; i < model.size(); ++i)
        next->params.push_back(model.processor(i).params());
    if (relayout) {
        // New clones start from the editable chain's state; a parameter edit keeps the old ones.
        auto stages = std::make_shared<ChainStages>();
        for (size_t i = 0; i < model.size(); ++i) {
            ChainStages::Stage stage;
            stage.processor = model.processor(i).clone();
            for (const auto &[name, value] : next->params[i])
                stage.applied.push_back(value);
            if (stage.processor)
                stages->stages.push_back(std::move(stage));
        }
        if (stages->stages.size() != next->params.size())
            next->params.clear(); // a processor that cannot be cloned runs nothing, never a mix-up
        next->stages = std::move(stages);
    } else {
        next->stages = current->stages;
    }
    published_layout_ = chain.layout();
    published_edits_ = chain.edits();
    published.publish(std::move(next));
}

} // namespace zorvi::audio
