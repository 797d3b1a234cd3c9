#include "audio/dsp/chain/dsp_registry.hpp"

namespace zorvi::audio {

void DspRegistry::register_factory(DspEffectFactory factory) {
    for (auto &f : factories_) {
        if (f.id == factory.id) {
            f = std::move(factory);
            return;
        }
    }
    factories_.push_back(std::move(factory));
}

const DspEffectFactory *DspRegistry::find(std::string_view id) const {
    for (const auto &f : factories_)
        if (f.id == id)
            return &f;
    return nullptr;
}

std::unique_ptr<DspProcessor> DspRegistry::create(std::string_view id) const {
    const DspEffectFactory *f = find(id);
    if (!f || !f->create)
        return nullptr;
    return f->create();
}

DspRegistry make_default_dsp_registry() {
    DspRegistry registry;
    const std::pair<const char *, const char *> kinds[] = {
        {"highpass", "High-Pass Filter"},      {"lowpass", "Low-Pass Filter"},
        {"equalizer", "5-Band Parametric EQ"}, {"graphic_eq", "5-Band Graphic EQ"},
        {"compressor", "Compressor"},          {"limiter", "Brick-Wall Limiter"},
        {"noise_gate", "Noise Gate"},          {"stereo_enhancer", "Stereo Enhancer"},
    };
    for (auto [id, display] : kinds)
        registry.register_factory({id, display, nullptr});
    return registry;
}

} // namespace zorvi::audio
