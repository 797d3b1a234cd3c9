#pragma once
// The MIDI service: open ports, mappings and learn mode. Empty until MIDI arrives. It sits above
// the engine, so the engine holds it by a declaration only and start-up builds it.
namespace zorvi::midi {

// Threads: no methods yet. Lock order: none yet; it will own one lock for ports and mappings.
class Midi {};

} // namespace zorvi::midi
