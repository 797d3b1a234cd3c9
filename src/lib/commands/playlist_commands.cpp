// The playlist commands: every command of this area is one row of the adapter.
#include "lib/commands/playlist_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "audio/engine/playlists.hpp"
#include "lib/commands/adapter.hpp"
#include "lib/commands/command_table.hpp"

namespace zorvi::lib::commands {

// The rows of the command set for this area (lib/commands/command_table.hpp).
constexpr CommandEntry kPlaylistRows[] = {
    row("add_tracks_to_playlist", Sync, &adapt<+[](audio::AudioEngine &e, AddTracksArgs a) {
            // The arguments arrive by value so the entries can be moved into the playlist instead
            // of copied. Rows that only read their arguments take a const reference.
            return e.playlists->add_tracks(a.id, std::move(a.entries));
        }>),
    row("clear_standby_source", Sync,
        &adapt<+[](audio::AudioEngine &e) { return e.playlists->clear_standby_source(); }>),
    row("create_playlist", Sync, &adapt<+[](audio::AudioEngine &e, CreatePlaylistArgs a) {
            // Name and description are moved for the same reason, which leaves `a` unusable for
            // them afterwards.
            return e.playlists->create(std::move(a.name), std::move(a.description), a.scope);
        }>),
    row("delete_playlist", Sync,
        &adapt<+[](audio::AudioEngine &e, const IdArg &a) { return e.playlists->remove(a.id); }>),
    row("get_playlist", Sync,
        &adapt<+[](audio::AudioEngine &e, const IdArg &a) { return e.playlists->get(a.id); }>),
    row("get_standby_source", Sync,
        &adapt<+[](audio::AudioEngine &e) { return e.playlists->standby_source(); }>),
    row("list_playlists", Sync, &adapt<+[](audio::AudioEngine &e) { return e.playlists->list(); }>),
    row("remove_track_from_playlist", Sync,
        &adapt<+[](audio::AudioEngine &e, const RemoveTrackArgs &a) {
            // The track is named by its position, not its path, so the index must match the
            // playlist's current order. Its range is not checked here.
            return e.playlists->remove_track(a.id, a.index);
        }>),
    row("reorder_playlist_tracks", Sync,
        &adapt<+[](audio::AudioEngine &e, const ReorderTracksArgs &a) {
            // Both values are positions, so keep `from` before `to`: a swap could compile and move
            // the wrong track.
            return e.playlists->reorder_tracks(a.id, a.from, a.to);
        }>),
    row("set_entry_crossfade", Sync,
        &adapt<+[](audio::AudioEngine &e, const EntryCrossfadeArgs &a) {
            // The crossfade belongs to one entry, so it needs both the playlist and the position
            // within it.
            return e.playlists->set_entry_crossfade(a.playlist_id, a.index, a.config);
        }>),
    row("set_playlist_loop_mode", Sync, &adapt<+[](audio::AudioEngine &e, const LoopModeArgs &a) {
            // Loop mode, playlist mode and scope each have a row of their own, so changing one
            // does not require sending the others.
            return e.playlists->set_loop_mode(a.id, a.mode);
        }>),
    row("set_playlist_mode", Sync, &adapt<+[](audio::AudioEngine &e, const PlaylistModeArgs &a) {
            return e.playlists->set_mode(a.id, a.mode);
        }>),
    row("set_playlist_scope", Sync, &adapt<+[](audio::AudioEngine &e, const PlaylistScopeArgs &a) {
            return e.playlists->set_scope(a.id, a.scope);
        }>),
    row("set_standby_source", Sync, &adapt<+[](audio::AudioEngine &e, const StandbySourceArgs &a) {
            // Clearing or reading the standby source takes no id, so setting it names the one
            // source those commands work on.
            return e.playlists->set_standby_source(a.id, a.kind);
        }>),
    row("update_playlist_meta", Sync, &adapt<+[](audio::AudioEngine &e, PlaylistMetaArgs a) {
            // Covers name and description only; both are moved out of the by-value arguments.
            return e.playlists->update_meta(a.id, std::move(a.name), std::move(a.description));
        }>),
};

// Gives other source files access to the table, which has internal linkage. The array lives as
// long as the program, so the span stays valid, and it takes its length from the array, so a new
// row needs no change here.
std::span<const CommandEntry> playlist_rows() noexcept {
    return kPlaylistRows;
}

} // namespace zorvi::lib::commands
