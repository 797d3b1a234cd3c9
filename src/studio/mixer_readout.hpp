#pragma once
// The mixer's levers read back as one record, for the command that asks and the event pump
// that reports a change.
#include "records/mixer_records.hpp"

namespace zorvi::studio {

class AudioEngine;

// The levers as the setters left them and the open input slots only.
records::MixerState read_mixer_state(const AudioEngine &engine);

} // namespace zorvi::studio
