/*
 * Binds the smart playlist commands to the engine's smart playlist operations. Each table row
 * pairs a command name with a handler that adapt makes from a plain function, and the functions
 * here do little more than unpack an argument record. Other code reaches the rows through
 * smart_playlist_rows.
 */
#include "lib/commands/smart_playlist_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "audio/engine/smart_playlist_ops.hpp"
#include "lib/commands/adapter.hpp"
#include "lib/commands/command_table.hpp"

#include <utility>

namespace zorvi::lib::commands {

// The arguments arrive by value so that their strings can be moved on instead of copied.
Result<records::SmartPlaylist> create_smart_playlist_command(audio::AudioEngine &e,
                                                             CreateSmartPlaylistArgs a) {
    return audio::create_smart_playlist(e, std::move(a.name), std::move(a.description));
}

Result<bool> update_smart_playlist_command(audio::AudioEngine &e, UpdateSmartPlaylistArgs a) {
    return audio::update_smart_playlist(e, a.id, std::move(a.payload));
}

// Takes no engine: the choice depends only on the key and the pool that the caller sends.
std::optional<records::PlaylistEntry> next_harmonic_track_command(HarmonicArgs a) {
    return audio::next_harmonic_track(a.current_key, std::move(a.pool));
}

// The rows of the command set for this area (lib/commands/command_table.hpp).
constexpr CommandEntry kSmartPlaylistRows[] = {
    row("create_smart_playlist", Sync, &adapt<&create_smart_playlist_command>),
    row("delete_smart_playlist", Sync, &adapt<+[](audio::AudioEngine &e, const IdArg &a) {
            // The plus sign turns the captureless lambda into a plain function pointer, the form
            // in which adapt also gets the named functions.
            return audio::delete_smart_playlist(e, a.id);
        }>),
    row("evaluate_smart_playlist", Sync, &adapt<+[](audio::AudioEngine &e, const IdArg &a) {
            return audio::evaluate_smart_playlist(e, a.id);
        }>),
    row("evaluate_smart_playlist_filtered", Sync,
        &adapt<+[](audio::AudioEngine &e, const IdArg &a) {
            return audio::evaluate_smart_playlist_filtered(e, a.id);
        }>),
    row("get_next_harmonic_track", Sync, &adapt<&next_harmonic_track_command>),
    row("get_smart_playlist", Sync, &adapt<+[](audio::AudioEngine &e, const IdArg &a) {
            return audio::get_smart_playlist(e, a.id);
        }>),
    row("list_smart_playlists", Sync,
        &adapt<+[](audio::AudioEngine &e) { return audio::list_smart_playlists(e); }>),
    row("update_smart_playlist", Sync, &adapt<&update_smart_playlist_command>),
};

std::span<const CommandEntry> smart_playlist_rows() noexcept {
    // The array has static storage, so the span stays valid for the whole run.
    return kSmartPlaylistRows;
}

} // namespace zorvi::lib::commands
