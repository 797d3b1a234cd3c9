#pragma once
// The engine's smart-playlist operations: the store in its slot, evaluation against the
// library (rules) or a stored script, the repeat windows over the playout log, the harmonic
// choice. The standby flag is computed on every read, never stored.
#include "library/library_db.hpp"
#include "platform/error.hpp"
#include "records/playlist_entry.hpp"
#include "records/smart_playlist_records.hpp"
#include "studio/content/selection.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::studio {

class AudioEngine;

inline constexpr const char *kScriptFailed = "Script failed";

std::optional<records::SmartPlaylist> get_smart_playlist(AudioEngine &engine, std::string_view id);
std::vector<records::SmartPlaylistSummary> list_smart_playlists(AudioEngine &engine);
Result<records::SmartPlaylist> create_smart_playlist(AudioEngine &engine, std::string name,
                                                     std::string description);
Result<bool> update_smart_playlist(AudioEngine &engine, std::string_view id,
                                   records::SmartPlaylistUpdate update);
Result<void> delete_smart_playlist(AudioEngine &engine, std::string_view id);

// Holds the smart-playlist slot, then the library, for the whole evaluation.
Result<Entries> evaluate_smart_playlist(AudioEngine &engine, std::string_view id);
// The evaluation, then the requested playlist's repeat windows (never its fallback's).
Result<Entries> evaluate_smart_playlist_filtered(AudioEngine &engine, std::string_view id);

// The one way a smart playlist runs a script: on the library handle the evaluation already
// holds, so no lock is taken twice. Without an installed runner every run fails.
Result<Entries> run_smart_playlist_script(AudioEngine &engine, const library::LibraryDb &library,
                                          const std::string &source);

std::optional<records::PlaylistEntry> next_harmonic_track(std::string_view current_key,
                                                          std::vector<records::PlaylistEntry> pool);

} // namespace zorvi::studio
