#pragma once
// The schedule service: blocks and programmes. Empty until the schedule arrives. It sits above
// the engine, so the engine holds it by a declaration only and start-up builds it.
namespace zorvi::schedule {

// Threads: no methods yet. Lock order: none yet; it will own one lock for its store.
class Schedule {};

} // namespace zorvi::schedule
