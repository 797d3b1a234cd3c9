#include "audio/dsp/chain/dsp_registry.hpp"

namespace zorvi::audio {

namespace {

// Known by id, its processor not built yet: create() answers nothing.
DspKind known_processor(std::string_view id, std::string_view display_name) {
    DspKind kind;
    kind.id = id;
    kind.display_name = display_name;
    return kind;
}

} // namespace

std::unique_ptr<DspProcessor> DspRegistry::create(std::string_view id) const {
    const DspKind *kind = find(id);
    if (!kind || !kind->make)
        return nullptr;
    return kind->make();
}

DspRegistry make_default_dsp_registry() {
    return DspRegistry({
        known_processor("highpass", "High-Pass Filter"),
        known_processor("lowpass", "Low-Pass Filter"),
        known_processor("equalizer", "5-Band Parametric EQ"),
        known_processor("graphic_eq", "5-Band Graphic EQ"),
        known_processor("compressor", "Compressor"),
        known_processor("limiter", "Brick-Wall Limiter"),
        known_processor("noise_gate", "Noise Gate"),
        known_processor("stereo_enhancer", "Stereo Enhancer"),
    });
}

} // namespace zorvi::audio
