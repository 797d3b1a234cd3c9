#pragma once
// The schedule clock that the event pump runs on every 30th cycle.
#include <cstddef>

namespace zorvi::studio {

class AudioEngine;

// Fires the due blocks of the engine's schedule (queue condition, playback, the two events and
// the automation-log row of each).
void run_schedule_clock(AudioEngine &engine);

// The deck that the clock starts: A while the crossfader is at most 0.5, else B.
std::size_t favoured_deck(float crossfader);

} // namespace zorvi::studio
