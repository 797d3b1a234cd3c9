/*
 * Keeps an editable list of processors and turns it into snapshots that the audio thread runs
 * without the lock. Changes to the list or format bump a layout counter, parameter and bypass
 * changes an edit counter. When the lock is let go, publish compares both with the last published
 * values and builds a snapshot that reuses running stages where it can. run_chain then brings the
 * stages up to the snapshot's values and processes the block.
 */
#include "audio/dsp/chain/dsp_chain.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include <fmt/format.h>

#include "audio/dsp/chain/dsp_registry.hpp"

namespace zorvi::audio {

void DSPChain::prepare(uint32_t sample_rate, uint8_t channels) {
    // Compared before the new values are stored. A repeated call with the same format leaves both
    // counters alone, so running stages survive it; going from 48000 to 44100 makes publish
    // rebuild every stage.
    if (sample_rate != sample_rate_ || channels != channels_) {
        ++format_;
        ++layout_;
    }
    sample_rate_ = sample_rate;
    channels_ = channels;
    for (auto &p : processors_)
        p.processor->prepare(sample_rate, channels);
}

void DSPChain::add_processor(std::unique_ptr<DspProcessor> processor) {
    if (!processor)
        return;
    if (sample_rate_ != 0)
        processor->prepare(sample_rate_, channels_);
    // Ids count up and are not reused, so a removed processor's running stage cannot be mistaken
    // for a new one's.
    processors_.push_back(Entry{std::move(processor), next_id_++});
    ++layout_;
}

void DSPChain::remove_processor(size_t index) {
    if (index >= processors_.size())
        return;
    processors_.erase(processors_.begin() + ptrdiff_t(index));
    ++layout_;
}

bool DSPChain::move_processor(size_t from, size_t to) {
    if (from >= processors_.size() || to >= processors_.size())
        return false;
    // Rotating the range between the two places shifts the others by one. With A B C D, moving 0
    // to 2 gives B C A D, and moving 2 to 0 gives C A B D.
    auto first = processors_.begin();
    if (from < to)
        std::rotate(first + ptrdiff_t(from), first + ptrdiff_t(from) + 1,
                    first + ptrdiff_t(to) + 1);
    else if (from > to)
        std::rotate(first + ptrdiff_t(to), first + ptrdiff_t(from), first + ptrdiff_t(from) + 1);
    if (from != to)
        ++layout_;
    return true;
}

bool DSPChain::exchange_processors(size_t a, size_t b) {
    if (a >= processors_.size() || b >= processors_.size())
        return false;
    if (a != b) {
        std::swap(processors_[a], processors_[b]);
        ++layout_;
    }
    return true;
}

Result<void> DSPChain::set_param(size_t index, const std::string &name, float value) {
    if (index >= processors_.size())
        return fail(fmt::format("DSPChain: no processor at index {}", index));
    // Goes to the processor directly, since the mutable processor() would count an edit even when
    // the value is refused.
    auto done = processors_[index].processor->set_param(name, value);
    if (done)
        ++edits_;
    return done;
}

Result<void> DSPChain::set_bypassed(size_t index, bool bypassed) {
    if (index >= processors_.size())
        return fail(fmt::format("DSPChain: no processor at index {}", index));
    if (processors_[index].bypassed != bypassed) {
        processors_[index].bypassed = bypassed;
        ++edits_; // republished like a parameter: the running stages stay
    }
    return {};
}

std::vector<bool> DSPChain::bypass_flags() const {
    std::vector<bool> out;
    out.reserve(processors_.size());
    for (const auto &entry : processors_)
        out.push_back(entry.bypassed);
    return out;
}

void DSPChain::clear() {
    if (processors_.empty())
        return;
    processors_.clear();
    ++layout_;
}

Result<void> DSPChain::apply_config(const records::DspChainConfig &config,
                                    const DspRegistry &registry) {
    // The old ids go with the old entries, so even an identical configuration gets new ids and its
    // stages start without their earlier running state.
    clear();
    std::string warnings;
    auto warn = [&](const std::string &text) {
        if (!warnings.empty())
            warnings += "; ";
        warnings += text;
    };
    for (const records::DspProcessorConfig &entry : config.chain) {
        std::unique_ptr<DspProcessor> processor = registry.create(entry.type);
        if (!processor) {
            warn(fmt::format("DSP effect '{}' not found in registry", entry.type));
            continue;
        }
        if (sample_rate_ != 0)
            processor->prepare(sample_rate_, channels_);
        for (const auto &[name, value] : entry.params) {
            if (!value.is_number())
                continue;
            const float v = static_cast<float>(value.as_f64());
            if (auto set = processor->set_param(name, v); !set)
                warn(fmt::format("[{}] param '{}': {}", entry.type, name, set.error().message));
        }
        // Already readied above; appended as it stands.
        processors_.push_back(Entry{std::move(processor), next_id_++});
        ++layout_;
    }
    if (!warnings.empty())
        return fail(std::move(warnings));
    return {};
}

records::DspChainConfig DSPChain::to_config() const {
    records::DspChainConfig config;
    config.chain.reserve(processors_.size());
    for (const auto &entry : processors_) {
        records::DspProcessorConfig p;
        p.type = entry.processor->name();
        for (auto &[name, value] : entry.processor->params())
            p.set_f32(std::move(name), value);
        config.chain.push_back(std::move(p));
    }
    return config;
}

DspChainSnapshot DSPChain::snapshot() const {
    DspChainSnapshot out;
    out.reserve(processors_.size());
    for (const auto &entry : processors_)
        out.emplace_back(entry.processor->name(), entry.processor->params());
    return out;
}

bool run_chain(const ChainSnapshot &chain, std::span<float> samples) noexcept {
    // A disabled chain leaves the block unchanged and its stages without new parameters; they
    // catch up on the first enabled run.
    if (!chain.enabled)
        return true;
    ChainRunGuard &guard = *chain.guard;
    // Acquire here pairs with the release at the end, so the next stream sees the processor state
    // and applied values the last one left. A busy guard returns at once, as waiting would block
    // the audio thread.
    if (guard.in_use.exchange(true, std::memory_order_acquire))
        return false;
    // The lengths can differ: after a processor failed to clone, a parameter edit publishes
    // parameters with no stages, and the shorter length makes that run nothing.
    const size_t n = std::min(chain.stages.size(), chain.params.size());
    for (size_t i = 0; i < n; ++i) {
        ChainStage &stage = *chain.stages[i];
        const auto &wanted = chain.params[i];
        const size_t m = std::min(wanted.size(), stage.applied.size());
        for (size_t j = 0; j < m; ++j) {
            const float value = wanted[j].second;
            // Comparing bits rather than floats keeps a NaN from looking changed on every block,
            // while 0 and -0 count as different.
            if (std::bit_cast<uint32_t>(value) == std::bit_cast<uint32_t>(stage.applied[j]))
                continue;
            (void)stage.processor->set_param(wanted[j].first, value);
            // Recorded even if the processor refused the value, so the refusal is not repeated on
            // every block.
            stage.applied[j] = value;
        }
    }
    // A processor may take the ones after it along (filters run their sections together), so
    // every stage has its parameters before any runs.
    const auto skipped = [&](size_t i) {
        return i < chain.bypassed.size() && chain.bypassed[i] != 0;
    };
    // A fixed array, as this thread must not allocate. One call is offered at most 15 followers; a
    // longer chain goes on in the next turn of the loop.
    std::array<DspProcessor *, 15> next;
    for (size_t i = 0; i < n;) {
        if (skipped(i)) {
            ++i;
            continue;
        }
        size_t count = 0;
        size_t after = i + 1;
        for (; after < n && count < next.size(); ++after)
            if (!skipped(after))
                next[count++] = chain.stages[after]->processor.get();
        // With stages 0 to 3 and 1 bypassed, stage 0 is offered 2 and 3. If it takes one, the loop
        // below passes 1 without counting it, uses up the count on 2, and the next turn starts at
        // 3.
        size_t taken = chain.stages[i]->processor->process_along(
            samples, std::span<DspProcessor *const>(next.data(), count));
        // Past this stage and the unskipped ones it took.
        for (++i; i < n && taken != 0; ++i)
            if (!skipped(i))
                --taken;
    }
    guard.in_use.store(false, std::memory_order_release);
    return true;
}

void SharedDspChain::publish() {
    std::shared_ptr<const ChainSnapshot> current = published.snapshot();
    const bool relayout = chain.layout() != published_layout_;
    // The enabled flag has no counter, so it is compared with the current snapshot itself.
    if (!relayout && chain.edits() == published_edits_ && chain.enabled() == current->enabled)
        return; // a reader's lock publishes nothing
    auto next = std::make_shared<ChainSnapshot>();
    // Snapshots share stages, so they must share the guard too; with a new one, streams holding
    // different snapshots could run the same stage at once.
    next->guard = current->guard;
    next->format = chain.format();
    next->enabled = chain.enabled();
    next->sample_rate = chain.sample_rate();
    next->channels = chain.channels();
    // The const view picks the const processor(), as the mutable one would count these reads as
    // edits.
    const DSPChain &model = chain;
    for (size_t i = 0; i < model.size(); ++i) {
        next->params.push_back(model.processor(i).params());
        next->bypassed.push_back(model.bypassed(i) ? 1 : 0);
    }
    if (relayout) {
        // A processor still in the chain keeps its running stage (no click on an edit of
        // another); a new one, or every one after a change of format, starts from a copy of
        // the editable processor.
        const bool same_format = current->format == next->format;
        bool complete = true;
        for (size_t i = 0; i < model.size() && complete; ++i) {
            const uint64_t id = model.stage_id(i);
            std::shared_ptr<ChainStage> stage;
            if (same_format) {
                for (size_t j = 0; j < current->ids.size() && j < current->stages.size(); ++j)
                    if (current->ids[j] == id)
                        stage = current->stages[j];
            }
            if (!stage) {
                stage = std::make_shared<ChainStage>();
                stage->processor = model.processor(i).clone();
                for (const auto &[name, value] : next->params[i])
                    stage->applied.push_back(value);
                complete = stage->processor != nullptr;
            }
            next->stages.push_back(std::move(stage));
            next->ids.push_back(id);
        }
        if (!complete) {
            // A processor that cannot be copied runs nothing, never a mix-up of stages.
            next->stages.clear();
            next->ids.clear();
            next->params.clear();
            next->bypassed.clear();
        }
    } else {
        next->stages = current->stages;
        next->ids = current->ids;
    }
    // Recorded after a failed copy too, so cloning is not tried again until the layout changes.
    published_layout_ = chain.layout();
    published_edits_ = chain.edits();
    published.publish(std::move(next));
}

} // namespace zorvi::audio
