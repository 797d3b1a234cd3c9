/*
 * Declares the handlers for editing playlists, choosing the standby source and running a playlist
 * on a deck. All have the same signature, so the names and argument types of the individual
 * commands are not visible here; each handler reads what it needs from the invocation.
 */
#pragma once
// Playlists, the decks' playlists and the standby source.
#include "lib/dispatch.hpp"

namespace zorvi::lib::commands {

void list_playlists(CommandContext &ctx, Invocation &inv);
void get_playlist(CommandContext &ctx, Invocation &inv);
void create_playlist(CommandContext &ctx, Invocation &inv);
void delete_playlist(CommandContext &ctx, Invocation &inv);
void update_playlist_meta(CommandContext &ctx, Invocation &inv);
void set_playlist_mode(CommandContext &ctx, Invocation &inv);
void set_playlist_loop_mode(CommandContext &ctx, Invocation &inv);
void set_playlist_scope(CommandContext &ctx, Invocation &inv);
void add_tracks_to_playlist(CommandContext &ctx, Invocation &inv);
void reorder_playlist_tracks(CommandContext &ctx, Invocation &inv);
void remove_track_from_playlist(CommandContext &ctx, Invocation &inv);
void set_entry_crossfade(CommandContext &ctx, Invocation &inv);
// One standby source is shared by these three: setting it takes an id and a kind, while clearing
// and reading take no arguments.
void set_standby_source(CommandContext &ctx, Invocation &inv);
void clear_standby_source(CommandContext &ctx, Invocation &inv);
void get_standby_source(CommandContext &ctx, Invocation &inv);

// From here on the commands act on what a deck is playing from, so they are addressed by deck
// rather than by playlist id alone.
void playlist_next(CommandContext &ctx, Invocation &inv);
void playlist_prev(CommandContext &ctx, Invocation &inv);
void playlist_seek_to(CommandContext &ctx, Invocation &inv);
void unload_playlist_from_deck(CommandContext &ctx, Invocation &inv);
void load_playlist_to_deck(CommandContext &ctx, Invocation &inv);
void get_active_playlist_state(CommandContext &ctx, Invocation &inv);

} // namespace zorvi::lib::commands
