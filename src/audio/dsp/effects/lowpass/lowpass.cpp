/*
 * Creates the pass filter in its low kind and hands ownership to the caller.
 */
#include "audio/dsp/effects/lowpass/lowpass.hpp"

#include "audio/dsp/effects/pass_filter.hpp"

namespace zorvi::audio::effects {

std::unique_ptr<DspProcessor> make_lowpass() {
    return std::make_unique<PassFilter>(PassFilter::Kind::low);
}

} // namespace zorvi::audio::effects
