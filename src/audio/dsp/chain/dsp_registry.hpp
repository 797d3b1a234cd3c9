#pragma once
// Processor kinds by effect id. Filled once while the engine is built and read-only after,
// so it needs no lock.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/dsp/chain/dsp_processor.hpp"

namespace zorvi::audio {

struct DspEffectFactory {
    std::string id;
    std::string display_name;
    // Empty until the kind's processor exists; create() then answers nothing.
    std::function<std::unique_ptr<DspProcessor>()> create;
};

class DspRegistry {
public:
    // Replaces an earlier factory of the same id (keeping its place).
    void register_factory(DspEffectFactory factory);
    // A new processor of that kind, or nullptr for an unknown (or not yet built) kind.
    std::unique_ptr<DspProcessor> create(std::string_view id) const;
    const DspEffectFactory *find(std::string_view id) const;
    const std::vector<DspEffectFactory> &factories() const { return factories_; }

private:
    std::vector<DspEffectFactory> factories_;
};

// The eight kinds in registration order: highpass, lowpass, equalizer, graphic_eq, compressor,
// limiter, noise_gate, stereo_enhancer.
DspRegistry make_default_dsp_registry();

} // namespace zorvi::audio
