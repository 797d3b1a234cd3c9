#include "lib/commands/smart_playlist_commands.hpp"

#include "audio/engine/smart_playlist_ops.hpp"

#include <utility>

namespace zorvi::lib::commands {

Result<records::SmartPlaylist> create_smart_playlist_command(audio::AudioEngine &e,
                                                             CreateSmartPlaylistArgs a) {
    return audio::create_smart_playlist(e, std::move(a.name), std::move(a.description));
}

Result<bool> update_smart_playlist_command(audio::AudioEngine &e, UpdateSmartPlaylistArgs a) {
    return audio::update_smart_playlist(e, a.id, std::move(a.payload));
}

std::optional<records::PlaylistEntry> next_harmonic_track_command(HarmonicArgs a) {
    return audio::next_harmonic_track(a.current_key, std::move(a.pool));
}

} // namespace zorvi::lib::commands
