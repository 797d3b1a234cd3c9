/*
 * Connects the smart playlist commands to the studio functions that do the work. A row pairs a
 * command name with an adapter instantiated for one wrapper here; the wrapper unpacks its argument
 * record, forwards the values and returns the studio result unchanged for the adapter to answer
 * with. The wrappers keep no state, so the playlists are reached through the engine reference
 * passed in.
 */
#include "app/commands/smart_playlist_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "studio/audio_engine.hpp"
#include "studio/content/smart_playlist_ops.hpp"

#include <utility>

namespace zorvi::app::commands {

namespace {

// Commands that are one call of the smart playlists.
auto delete_smart_playlist_command(studio::AudioEngine &e, const IdArg &a) {
    return studio::delete_smart_playlist(e, a.id);
}

auto evaluate_smart_playlist_command(studio::AudioEngine &e, const IdArg &a) {
    return studio::evaluate_smart_playlist(e, a.id);
}

auto evaluate_smart_playlist_filtered_command(studio::AudioEngine &e, const IdArg &a) {
    return studio::evaluate_smart_playlist_filtered(e, a.id);
}

auto get_smart_playlist_command(studio::AudioEngine &e, const IdArg &a) {
    return studio::get_smart_playlist(e, a.id);
}

auto list_smart_playlists_command(studio::AudioEngine &e) {
    return studio::list_smart_playlists(e);
}

} // namespace

// The record comes by value so that its strings can be given up to the studio call.
Result<records::SmartPlaylist> create_smart_playlist_command(studio::AudioEngine &e,
                                                             CreateSmartPlaylistArgs a) {
    return studio::create_smart_playlist(e, std::move(a.name), std::move(a.description));
}

Result<bool> update_smart_playlist_command(studio::AudioEngine &e, UpdateSmartPlaylistArgs a) {
    return studio::update_smart_playlist(e, a.id, std::move(a.payload));
}

// Takes no engine, so the candidates must come with the call in the pool; an empty optional is an
// ordinary outcome here, not a failure.
std::optional<records::PlaylistEntry> next_harmonic_track_command(HarmonicArgs a) {
    return studio::next_harmonic_track(a.current_key, std::move(a.pool));
}

// The rows of the command set for this area (app/commands/command_table.hpp).
constexpr CommandEntry kSmartPlaylistRows[] = {
    row("create_smart_playlist", Sync, &adapt<&create_smart_playlist_command>),
    row("delete_smart_playlist", Sync, &adapt<&delete_smart_playlist_command>),
    row("evaluate_smart_playlist", Sync, &adapt<&evaluate_smart_playlist_command>),
    row("evaluate_smart_playlist_filtered", Sync,
        &adapt<&evaluate_smart_playlist_filtered_command>),
    row("get_next_harmonic_track", Sync, &adapt<&next_harmonic_track_command>),
    row("get_smart_playlist", Sync, &adapt<&get_smart_playlist_command>),
    row("list_smart_playlists", Sync, &adapt<&list_smart_playlists_command>),
    row("update_smart_playlist", Sync, &adapt<&update_smart_playlist_command>),
};

// The array has static storage, so the span stays valid for the whole run. Row order is free,
// since order_command_rows sorts the joined set.
std::span<const CommandEntry> smart_playlist_rows() noexcept {
    return kSmartPlaylistRows;
}

} // namespace zorvi::app::commands
