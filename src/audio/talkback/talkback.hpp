#pragma once
// Talkback: its input stream and state. Empty until talkback arrives.
namespace zorvi::audio {

// Threads: no methods yet. Lock order: none yet; it will own one lock for its state.
class Talkback {};

} // namespace zorvi::audio
