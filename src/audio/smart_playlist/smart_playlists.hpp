#pragma once
// The smart playlists service: the stored rule sets and their evaluation. Empty until smart
// playlists arrive.
namespace zorvi::audio {

// Threads: no methods yet. Lock order: none yet; it will own one lock for its store.
class SmartPlaylists {};

} // namespace zorvi::audio
