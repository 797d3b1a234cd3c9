#pragma once
// The music library's commands: scans, listing and search, edits and relocations, and the
// file-work commands that read or write tags, covers and waveforms (on the blocking pool).
#include "lib/dispatch.hpp"

namespace zorvi::lib::commands {

void scan_folder(CommandContext &ctx, Invocation &inv);
void scan_paths(CommandContext &ctx, Invocation &inv);
void get_library_tracks(CommandContext &ctx, Invocation &inv);
void search_library(CommandContext &ctx, Invocation &inv);
void get_track_by_path(CommandContext &ctx, Invocation &inv);
void delete_track_from_library(CommandContext &ctx, Invocation &inv);
void relocate_library_track(CommandContext &ctx, Invocation &inv);
void get_missing_library_tracks(CommandContext &ctx, Invocation &inv);
void relocate_library_folder(CommandContext &ctx, Invocation &inv);
void set_library_track_waveform(CommandContext &ctx, Invocation &inv);
void update_library_track(CommandContext &ctx, Invocation &inv);
void bulk_update_library_tracks(CommandContext &ctx, Invocation &inv);
void get_library_stats(CommandContext &ctx, Invocation &inv);
void get_library_genres(CommandContext &ctx, Invocation &inv);

// File work.
void tag_audio_file(CommandContext &ctx, Invocation &inv);
void get_file_metadata(CommandContext &ctx, Invocation &inv);
void get_cover_art(CommandContext &ctx, Invocation &inv);
void cache_playlist_track_cover_art(CommandContext &ctx, Invocation &inv);
void generate_waveform(CommandContext &ctx, Invocation &inv);

} // namespace zorvi::lib::commands
