#pragma once
// The low-pass kind: a pass filter with no sections until it is prepared or given a parameter.
#include <memory>

#include "audio/dsp/chain/dsp_processor.hpp"

namespace zorvi::audio::effects {

std::unique_ptr<DspProcessor> make_lowpass();

} // namespace zorvi::audio::effects
