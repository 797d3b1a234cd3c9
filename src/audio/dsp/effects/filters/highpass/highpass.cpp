/*
 * Picks the high kind of the shared pass filter, which starts at 80 Hz with q 0.707.
 */
#include "audio/dsp/effects/filters/highpass/highpass.hpp"

#include "audio/dsp/effects/filters/pass_filter.hpp"

namespace zorvi::audio::effects {

std::unique_ptr<DspProcessor> make_highpass() {
    return std::make_unique<PassFilter>(PassFilter::Kind::high);
}

} // namespace zorvi::audio::effects
