#pragma once
// The graphic equaliser: the equaliser under its own id, which it keeps when stored.
#include <memory>

#include "audio/dsp/chain/dsp_processor.hpp"

namespace zorvi::audio::effects {

std::unique_ptr<DspProcessor> make_graphic_eq();

} // namespace zorvi::audio::effects
