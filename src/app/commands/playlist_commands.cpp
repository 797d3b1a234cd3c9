// The playlist commands: every command of this area is one row of the adapter.
#include "app/commands/playlist_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "studio/audio_engine.hpp"
#include "studio/content/playlist_store.hpp"

namespace zorvi::app::commands {

namespace {

// Each command is one call of the playlists.
auto add_tracks_to_playlist(studio::AudioEngine &e, AddTracksArgs a) {
    // The arguments are taken by value so the entry list can be moved on to the store instead of
    // copied. The list must not be read after this call.
    return e.playlists->add_tracks(a.id, std::move(a.entries));
}

auto clear_standby_source(studio::AudioEngine &e) {
    // The store's result is returned as it is, and auto lets the handler follow the store's return
    // type without repeating it.
    return e.playlists->clear_standby_source();
}

auto create_playlist(studio::AudioEngine &e, CreatePlaylistArgs a) {
    // The two texts are moved out of the by-value arguments; the scope is a plain enum value, so
    // moving it would gain nothing.
    return e.playlists->create(std::move(a.name), std::move(a.description), a.scope);
}

auto delete_playlist(studio::AudioEngine &e, const IdArg &a) {
    // No check is made here that the id exists, so how an unknown id is answered is up to the
    // store.
    return e.playlists->remove(a.id);
}

auto get_playlist(studio::AudioEngine &e, const IdArg &a) {
    return e.playlists->get(a.id);
}

auto get_standby_source(studio::AudioEngine &e) {
    return e.playlists->standby_source();
}

auto list_playlists(studio::AudioEngine &e) {
    return e.playlists->list();
}

auto remove_track_from_playlist(studio::AudioEngine &e, const RemoveTrackArgs &a) {
    // The entry is named by position, not by an id of its own, so the index has to match the
    // playlist as it stands when the command runs.
    return e.playlists->remove_track(a.id, a.index);
}

auto reorder_playlist_tracks(studio::AudioEngine &e, const ReorderTracksArgs &a) {
    // Both positions pass through unchecked, which leaves range checks and the meaning of equal
    // positions to the store.
    return e.playlists->reorder_tracks(a.id, a.from, a.to);
}

auto set_entry_crossfade(studio::AudioEngine &e, const EntryCrossfadeArgs &a) {
    // The optional is handed over whole, so the store can tell an entry without a config from one
    // that has a config with default values.
    return e.playlists->set_entry_crossfade(a.playlist_id, a.index, a.config);
}

auto set_playlist_loop_mode(studio::AudioEngine &e, const LoopModeArgs &a) {
    // Loop mode and playback mode are separate enum types, so mixing up this handler's argument
    // with that of set_playlist_mode does not compile.
    return e.playlists->set_loop_mode(a.id, a.mode);
}

auto set_playlist_mode(studio::AudioEngine &e, const PlaylistModeArgs &a) {
    return e.playlists->set_mode(a.id, a.mode);
}

auto set_playlist_scope(studio::AudioEngine &e, const PlaylistScopeArgs &a) {
    return e.playlists->set_scope(a.id, a.scope);
}

auto set_standby_source(studio::AudioEngine &e, const StandbySourceArgs &a) {
    // The kind is still free text at this point; nothing in this layer restricts it to known
    // values.
    return e.playlists->set_standby_source(a.id, a.kind);
}

auto update_playlist_meta(studio::AudioEngine &e, PlaylistMetaArgs a) {
    // Both texts are sent on together and neither can be marked as unchanged, so a client that
    // edits only the name must also send the current description.
    return e.playlists->update_meta(a.id, std::move(a.name), std::move(a.description));
}

} // namespace

// The rows of the command set for this area (app/commands/command_table.hpp).
constexpr CommandEntry kPlaylistRows[] = {
    row("add_tracks_to_playlist", Sync, &adapt<&add_tracks_to_playlist>),
    row("clear_standby_source", Sync, &adapt<&clear_standby_source>),
    row("create_playlist", Sync, &adapt<&create_playlist>),
    row("delete_playlist", Sync, &adapt<&delete_playlist>),
    row("get_playlist", Sync, &adapt<&get_playlist>),
    row("get_standby_source", Sync, &adapt<&get_standby_source>),
    row("list_playlists", Sync, &adapt<&list_playlists>),
    row("remove_track_from_playlist", Sync, &adapt<&remove_track_from_playlist>),
    row("reorder_playlist_tracks", Sync, &adapt<&reorder_playlist_tracks>),
    row("set_entry_crossfade", Sync, &adapt<&set_entry_crossfade>),
    row("set_playlist_loop_mode", Sync, &adapt<&set_playlist_loop_mode>),
    row("set_playlist_mode", Sync, &adapt<&set_playlist_mode>),
    row("set_playlist_scope", Sync, &adapt<&set_playlist_scope>),
    row("set_standby_source", Sync, &adapt<&set_standby_source>),
    row("update_playlist_meta", Sync, &adapt<&update_playlist_meta>),
};

// Gives a view of the static table without copying it; a new command becomes part of this set by
// adding a row there.
std::span<const CommandEntry> playlist_rows() noexcept {
    return kPlaylistRows;
}

} // namespace zorvi::app::commands
