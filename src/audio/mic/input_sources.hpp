#pragma once
// The input slots' sources: the capture stream each of the eight slots has open. Empty until
// the input slots arrive; the slots' channels themselves are the engine's MicChannel parts.
namespace zorvi::audio {

// Threads: no methods yet. Lock order: none yet; it will own one lock for its streams.
class InputSources {};

} // namespace zorvi::audio
