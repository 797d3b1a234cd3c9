/*
 * Builds the table that maps an effect id to a function making that effect, and creates processors
 * from it. make_default_dsp_registry fills the table, and create looks an id up and calls its
 * maker. DSPChain::apply_config relies on create to rebuild a stored chain.
 */
#include "audio/dsp/chain/dsp_registry.hpp"

// One include and one row per kind folder under effects/<group>/; the rows are grouped by those
// folders and their order is the order the kinds are listed in.
#include "audio/dsp/effects/dynamics/compressor/compressor.hpp"
#include "audio/dsp/effects/dynamics/limiter/limiter.hpp"
#include "audio/dsp/effects/dynamics/noise_gate/noise_gate.hpp"
#include "audio/dsp/effects/filters/equalizer/equalizer.hpp"
#include "audio/dsp/effects/filters/graphic_eq/graphic_eq.hpp"
#include "audio/dsp/effects/filters/highpass/highpass.hpp"
#include "audio/dsp/effects/filters/lowpass/lowpass.hpp"
#include "audio/dsp/effects/stereo/stereo_enhancer/stereo_enhancer.hpp"

namespace zorvi::audio {

namespace {

// display_name is a view, so the text passed in must outlive the row, as the literals below do.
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
    // A row without a maker is treated like an unknown id; apply_config turns the null into a
    // warning.
    if (!kind || !kind->make)
        return nullptr;
    return kind->make();
}

DspRegistry make_default_dsp_registry() {
    // Each id must match what the processor's name() returns: to_config stores that name as the
    // type, and create has to find it when the chain is loaded again.
    return DspRegistry({
        // filters/
        processor_kind("highpass", "High-Pass Filter", effects::make_highpass),
        processor_kind("lowpass", "Low-Pass Filter", effects::make_lowpass),
        processor_kind("equalizer", "5-Band Parametric EQ", effects::make_equalizer),
        processor_kind("graphic_eq", "5-Band Graphic EQ", effects::make_graphic_eq),
        // dynamics/
        processor_kind("compressor", "Compressor", effects::make_compressor),
        processor_kind("limiter", "Brick-Wall Limiter", effects::make_limiter),
        processor_kind("noise_gate", "Noise Gate", effects::make_noise_gate),
        // stereo/
        processor_kind("stereo_enhancer", "Stereo Enhancer", effects::make_stereo_enhancer),
    });
}

} // namespace zorvi::audio
