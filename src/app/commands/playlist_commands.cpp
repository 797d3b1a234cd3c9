// The playlist commands: every command of this area is one row of the adapter.
#include "app/commands/playlist_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "studio/audio_engine.hpp"
#include "studio/content/playlist_store.hpp"

namespace zorvi::app::commands {

// The rows of the command set for this area (lib/commands/command_table.hpp).
constexpr CommandEntry kPlaylistRows[] = {
    row("add_tracks_to_playlist", Sync, &adapt<+[](studio::AudioEngine &e, AddTracksArgs a) {
            return e.playlists->add_tracks(a.id, std::move(a.entries));
        }>),
    row("clear_standby_source", Sync,
        &adapt<+[](studio::AudioEngine &e) { return e.playlists->clear_standby_source(); }>),
    row("create_playlist", Sync, &adapt<+[](studio::AudioEngine &e, CreatePlaylistArgs a) {
            return e.playlists->create(std::move(a.name), std::move(a.description), a.scope);
        }>),
    row("delete_playlist", Sync,
        &adapt<+[](studio::AudioEngine &e, const IdArg &a) { return e.playlists->remove(a.id); }>),
    row("get_playlist", Sync,
        &adapt<+[](studio::AudioEngine &e, const IdArg &a) { return e.playlists->get(a.id); }>),
    row("get_standby_source", Sync,
        &adapt<+[](studio::AudioEngine &e) { return e.playlists->standby_source(); }>),
    row("list_playlists", Sync,
        &adapt<+[](studio::AudioEngine &e) { return e.playlists->list(); }>),
    row("remove_track_from_playlist", Sync,
        &adapt<+[](studio::AudioEngine &e, const RemoveTrackArgs &a) {
            return e.playlists->remove_track(a.id, a.index);
        }>),
    row("reorder_playlist_tracks", Sync,
        &adapt<+[](studio::AudioEngine &e, const ReorderTracksArgs &a) {
            return e.playlists->reorder_tracks(a.id, a.from, a.to);
        }>),
    row("set_entry_crossfade", Sync,
        &adapt<+[](studio::AudioEngine &e, const EntryCrossfadeArgs &a) {
            return e.playlists->set_entry_crossfade(a.playlist_id, a.index, a.config);
        }>),
    row("set_playlist_loop_mode", Sync, &adapt<+[](studio::AudioEngine &e, const LoopModeArgs &a) {
            return e.playlists->set_loop_mode(a.id, a.mode);
        }>),
    row("set_playlist_mode", Sync, &adapt<+[](studio::AudioEngine &e, const PlaylistModeArgs &a) {
            return e.playlists->set_mode(a.id, a.mode);
        }>),
    row("set_playlist_scope", Sync, &adapt<+[](studio::AudioEngine &e, const PlaylistScopeArgs &a) {
            return e.playlists->set_scope(a.id, a.scope);
        }>),
    row("set_standby_source", Sync, &adapt<+[](studio::AudioEngine &e, const StandbySourceArgs &a) {
            return e.playlists->set_standby_source(a.id, a.kind);
        }>),
    row("update_playlist_meta", Sync, &adapt<+[](studio::AudioEngine &e, PlaylistMetaArgs a) {
            return e.playlists->update_meta(a.id, std::move(a.name), std::move(a.description));
        }>),
};

std::span<const CommandEntry> playlist_rows() noexcept {
    return kPlaylistRows;
}

} // namespace zorvi::app::commands
