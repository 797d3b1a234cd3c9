#include "audio/dsp/chain/dsp_registry.hpp"

#include "audio/dsp/effects/compressor/compressor.hpp"
#include "audio/dsp/effects/equalizer/equalizer.hpp"
#include "audio/dsp/effects/graphic_eq/graphic_eq.hpp"
#include "audio/dsp/effects/highpass/highpass.hpp"
#include "audio/dsp/effects/limiter/limiter.hpp"
#include "audio/dsp/effects/lowpass/lowpass.hpp"
#include "audio/dsp/effects/noise_gate/noise_gate.hpp"
#include "audio/dsp/effects/stereo_enhancer/stereo_enhancer.hpp"

namespace zorvi::audio {

namespace {

DspKind processor_kind(std::string_view id, std::string_view display_name, MakeDspProcessor make) {
    DspKind kind;
    kind.id = id;
    kind.make = make;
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
        processor_kind("highpass", "High-Pass Filter", effects::make_highpass),
        processor_kind("lowpass", "Low-Pass Filter", effects::make_lowpass),
        processor_kind("equalizer", "5-Band Parametric EQ", effects::make_equalizer),
        processor_kind("graphic_eq", "5-Band Graphic EQ", effects::make_graphic_eq),
        processor_kind("compressor", "Compressor", effects::make_compressor),
        processor_kind("limiter", "Brick-Wall Limiter", effects::make_limiter),
        processor_kind("noise_gate", "Noise Gate", effects::make_noise_gate),
        processor_kind("stereo_enhancer", "Stereo Enhancer", effects::make_stereo_enhancer),
    });
}

} // namespace zorvi::audio
