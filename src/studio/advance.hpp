#pragma once
// The pump's per-deck playout step: a finished deck takes its pre-decoded track, its playlist's
// next entry or the queue head; a playing deck near its end pre-decodes the playlist's next.
#include "studio/audio_engine.hpp"
#include "studio/content/playlist_store.hpp"

#include <array>
#include <cstddef>

namespace zorvi::studio {

// Deck index 0 is A, 1 is B. Runs inside the playlists' with_store (null without a store); true
// when it took the queue head (the caller announces and stores the queue after releasing that
// slot). `end_reported` false leaves a finished deck for the next cycle, so its "ended" goes out
// first.
bool advance_deck(AudioEngine &engine, PlaylistStore *store, std::size_t d,
                  bool end_reported = true);

// Both decks under the playlist store lock, then the queue announcement when a head was taken.
// Without a store only the queue feeds a finished deck.
void advance_decks(AudioEngine &engine, std::array<bool, 2> end_reported = {true, true});

} // namespace zorvi::studio
