#pragma once
// Loading whole tracks onto decks and announcing deck changes to the page.
#include "audio/engine/deck_state.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::audio {

class Emitter;

// Refuses a relative path or one with ".." or a NUL byte, then decodes the whole file, resamples it
// to `target_rate` stereo and reads its tags. The decoder's and resampler's error texts come back
// unchanged.
Result<LoadedTrack> load_track_audio(const std::string &path, uint32_t target_rate);

// The title a loaded track shows: a tag title with visible characters, else the file name
// without its extension, else "Unknown".
std::string track_title_for(const std::string &path, const std::optional<std::string> &tag_title);

// "A" or "B" for a command's deck text (exactly "A" is deck A).
std::string_view deck_label_for(std::string_view deck);

// Publishes "deck-state-changed" for `deck`; `state` replaces the derived state word. Does
// nothing while no handle is attached; a failed emission is dropped.
void emit_deck_state_changed(const Emitter &emitter, DeckState &deck, std::string_view label,
                             std::optional<std::string_view> state = {});

} // namespace zorvi::audio
