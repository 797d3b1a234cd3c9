#pragma once
// The high-pass kind: a pass filter with no sections until it is prepared or given a parameter.
#include <memory>

#include "audio/dsp/chain/dsp_processor.hpp"

namespace zorvi::audio::effects {

std::unique_ptr<DspProcessor> make_highpass();

} // namespace zorvi::audio::effects
