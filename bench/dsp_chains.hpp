#pragma once
// The master chain the benchmarks run: all eight processor kinds, prepared for 48000 Hz stereo,
// with the equalisers boosting and cutting and the dynamics set to work on -6 dBFS material:
// the compressor pulls it down and makes it up again, and the limiter holds the peaks.
#include "audio/dsp/chain/dsp_chain.hpp"

namespace zorvi::bench {

void fill_eight_kinds(audio::DSPChain &chain);

} // namespace zorvi::bench
