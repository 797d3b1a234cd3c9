#pragma once
// Which deck is on air and the title it shows: read by the reporter's now-playing report and by
// the broadcast's stream metadata alike.
#include <optional>
#include <string>

namespace zorvi::audio {

// 0 for deck A, 1 for deck B, none when neither plays. Both playing: A when the crossfader is at
// most 0.5 (a crossfader that is not a number gives B).
std::optional<int> dominant_deck(bool a_playing, bool b_playing, float crossfader);

// The page's title of a track: its tag title, else the file stem, else "Unknown Title".
std::string now_playing_title(const std::string &title, const std::string &path);

} // namespace zorvi::audio
