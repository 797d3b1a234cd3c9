#pragma once
// The automation scripts service: stored scripts and their runs. Empty until scripts arrive. It
// sits above the engine, so the engine holds it by a declaration only and start-up builds it.
namespace zorvi::script {

// Threads: no methods yet. Lock order: none yet; it will own one lock for its store.
class Scripts {};

} // namespace zorvi::script
