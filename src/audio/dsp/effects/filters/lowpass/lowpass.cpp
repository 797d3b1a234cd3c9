/*
 * Picks the low kind of the shared pass filter, which starts at 18000 Hz with q 0.707.
 */
#include "audio/dsp/effects/filters/lowpass/lowpass.hpp"

#include "audio/dsp/effects/filters/pass_filter.hpp"

namespace zorvi::audio::effects {

std::unique_ptr<DspProcessor> make_lowpass() {
    return std::make_unique<PassFilter>(PassFilter::Kind::low);
}

} // namespace zorvi::audio::effects
