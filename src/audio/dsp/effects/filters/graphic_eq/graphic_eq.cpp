/*
 * Hands out an Equalizer whose id is a string literal, since the processor keeps only a view of
 * it.
 */
#include "audio/dsp/effects/filters/graphic_eq/graphic_eq.hpp"

#include "audio/dsp/effects/filters/equalizer/equalizer.hpp"

namespace zorvi::audio::effects {

std::unique_ptr<DspProcessor> make_graphic_eq() {
    return std::make_unique<Equalizer>("graphic_eq");
}

} // namespace zorvi::audio::effects
