/*
 * Binds command names to engine work in a table fixed at compile time. Where one call is enough, a
 * captureless lambda sits in the row itself: unary plus turns it into a function pointer, which
 * adapt takes as a template argument. Longer commands name a function from the area headers
 * instead. The lambdas take fields from the argument record, convert the deck where needed and
 * return the engine's answer or nothing. queue_remove, queue_reorder, list_midi_ports and
 * restart_app are given without adapt, so they must have the Handler signature themselves.
 */
#pragma once
// The command set: one row per command {name, sync or async, adapter}. The dispatcher's name
// list, count and lookup come from these rows alone. An adapter reads the command's argument
// record, calls the engine and answers with the result record (lib/commands/adapter.hpp); a
// row without one answers "Command {} is not implemented yet". Rows are grouped by area; the
// dispatcher orders them for its lookup. Included by the dispatcher only.
#include "audio/engine/app_settings_ops.hpp"
#include "audio/engine/audio_engine.hpp"
#include "audio/engine/broadcast.hpp"
#include "audio/engine/library.hpp"
#include "audio/engine/play_queue.hpp"
#include "audio/engine/playlists.hpp"
#include "audio/engine/smart_playlist_ops.hpp"
#include "lib/commands/adapter.hpp"
#include "lib/commands/broadcast_commands.hpp"
#include "lib/commands/cart_commands.hpp"
#include "lib/commands/deck_commands.hpp"
#include "lib/commands/device_commands.hpp"
#include "lib/commands/dsp_commands.hpp"
#include "lib/commands/folder_commands.hpp"
#include "lib/commands/library_commands.hpp"
#include "lib/commands/mic_commands.hpp"
#include "lib/commands/midi_commands.hpp"
#include "lib/commands/pfl_commands.hpp"
#include "lib/commands/playlist_commands.hpp"
#include "lib/commands/playout_log_commands.hpp"
#include "lib/commands/queue_commands.hpp"
#include "lib/commands/recording_commands.hpp"
#include "lib/commands/schedule_commands.hpp"
#include "lib/commands/script_commands.hpp"
#include "lib/commands/script_panel_commands.hpp"
#include "lib/commands/smart_playlist_commands.hpp"
#include "lib/dispatch.hpp"
#include "lib/frame.hpp"
#include "lib/results.hpp"
#include "library/metadata/cover_art.hpp"

#include <utility>

namespace zorvi::lib::commands {

// Built over bool but spelled out, so a row reads Sync or Async rather than a bare true or false.
// The using enum below makes both names usable unqualified in this namespace wherever this header
// is included.
enum class Run : bool { Sync, Async };
using enum Run;

// Turns the run mode into the entry's flag: Async gives true, Sync gives false. The name arrives
// as a view, so pass a string literal, which lives for the whole run and cannot leave the entry
// pointing at freed text.
constexpr CommandEntry row(std::string_view name, Run run, Handler adapter) {
    return CommandEntry{name, run == Async, adapter};
}
// Makes an entry that has a name and a run mode but a null handler. For example, unbuilt("x",
// Async) gives {"x", true, nullptr}, so code that calls through an entry has to test the handler
// first.
constexpr CommandEntry unbuilt(std::string_view name, Run run) {
    return CommandEntry{name, run == Async, nullptr};
}

// The names are what callers send, so renaming a row breaks every client that uses the old name.
// Two names may share one function: set_mon_device and select_output_device both run
// select_output_device. A constexpr array at namespace scope has internal linkage, so each source
// file that includes this header gets its own copy.
constexpr CommandEntry kCommandTable[] = {
    // Deck transport and mixer
    row("get_audio_performance_metrics", Sync, &adapt<+[](audio::AudioEngine &e) {
            // The engine's performance reading is converted by AudioPerformanceMetrics::of, so the
            // answer is the command layer's result record and not the engine's own type.
            return AudioPerformanceMetrics::of(e.performance());
        }>),
    row("get_meter", Sync, &adapt<&get_meter>),
    row("get_mixer_state", Sync, &adapt<&get_mixer_state>),
    row("load_track", Sync, &adapt<&load_track>),
    row("pause_deck", Sync, &adapt<&pause_deck>),
    row("play_deck", Sync, &adapt<&play_deck>),
    row("preview_segue", Sync, &adapt<&preview_segue>),
    row("seek_deck", Sync, &adapt<&seek_deck>),
    row("set_crossfader", Sync, &adapt<&set_crossfader>),
    row("set_deck_volume", Sync, &adapt<&set_deck_volume>),
    row("set_master_volume", Sync, &adapt<&set_master_volume>),
    row("stop_deck", Sync, &adapt<&stop_deck>),
    row("unload_deck", Sync, &adapt<&unload_deck>),
    // Play queue, deck playlists and gapless
    row("get_active_playlist_state", Sync, &adapt<+[](audio::AudioEngine &e, const DeckArg &a) {
            // playlist_deck_index turns the deck argument into the index the playlists work with.
            // The deck playlist commands below all go through it, so they agree on which deck is
            // meant; a new one should do the same.
            return e.playlists->active_state(audio::playlist_deck_index(a.deck));
        }>),
    row("get_gapless_config", Sync, &adapt<&get_gapless_config>),
    row("load_playlist_to_deck", Sync,
        &adapt<+[](audio::AudioEngine &e, const LoadPlaylistArgs &a) {
            // The playlist id and start index are handed over as received. No range check happens
            // in this row, so dealing with an index past the end of the playlist falls to
            // load_to_deck.
            e.playlists->load_to_deck(audio::playlist_deck_index(a.deck), a.playlist_id,
                                      a.start_index);
        }>),
    row("playlist_next", Sync, &adapt<+[](audio::AudioEngine &e, const DeckArg &a) {
            // The caller names only a deck, not a playlist, so what advances is whatever the
            // playlists object holds for that deck. Nothing is returned; get_active_playlist_state
            // is the command to ask for the state afterwards.
            e.playlists->next(audio::playlist_deck_index(a.deck));
        }>),
    row("playlist_prev", Sync, &adapt<+[](audio::AudioEngine &e, const DeckArg &a) {
            e.playlists->prev(audio::playlist_deck_index(a.deck));
        }>),
    row("playlist_seek_to", Sync, &adapt<+[](audio::AudioEngine &e, const DeckIndexArgs &a) {
            // Jumps to a position chosen by the caller, where playlist_next and playlist_prev take
            // no position. The index goes through unchecked, as the start index does in
            // load_playlist_to_deck.
            e.playlists->seek_to(audio::playlist_deck_index(a.deck), a.index);
        }>),
    row("queue_clear", Sync, &adapt<+[](audio::AudioEngine &e) { e.queue->clear(); }>),
    row("queue_load_next", Sync, &adapt<&queue_load_next>),
    row("queue_peek_next", Sync,
        &adapt<+[](audio::AudioEngine &e) { return e.queue->peek_next(); }>),
    row("queue_push", Sync, &adapt<+[](audio::AudioEngine &e, EntryArg a) {
            // The entry is moved into the queue and not read again. A missing slot_id is replaced
            // by a fixed default, so push always receives a string and cannot tell an absent id
            // from a caller sending that same text.
            return e.queue->push(std::move(a.entry), a.slot_id.value_or(""));
        }>),
    row("queue_push_urgent", Sync, &adapt<+[](audio::AudioEngine &e, EntryArg a) {
            // Reads its arguments exactly as queue_push does and differs only in the queue method
            // called. A change to how entries or slot ids are read therefore belongs in both rows.
            return e.queue->push_urgent(std::move(a.entry), a.slot_id.value_or(""));
        }>),
    row("queue_remove", Sync, &queue_remove),
    row("queue_reorder", Sync, &queue_reorder),
    row("queue_snapshot", Sync, &adapt<+[](audio::AudioEngine &e) { return e.queue->snapshot(); }>),
    row("set_gapless_config", Sync, &adapt<&set_gapless_config>),
    row("unload_playlist_from_deck", Sync, &adapt<+[](audio::AudioEngine &e, const DeckArg &a) {
            e.playlists->unload_from_deck(audio::playlist_deck_index(a.deck));
        }>),
    // Devices, monitor, pre-fade listen and talkback
    row("close_talkback", Async, &adapt<&close_talkback>),
    row("list_audio_devices", Async,
        &adapt<+[](audio::AudioEngine &e) { return audio_device_list(e.list_audio_devices()); }>),
    row("list_input_devices", Async,
        &adapt<+[](audio::AudioEngine &e) { return audio_device_list(e.list_input_devices()); }>),
    row("open_talkback", Async, &adapt<&open_talkback>),
    row("select_output_device", Async, &adapt<&select_output_device>),
    row("select_pfl_device", Async, &adapt<&select_pfl_device>),
    row("set_mon_device", Async, &adapt<&select_output_device>),
    row("set_mon_enabled", Sync, &adapt<+[](audio::AudioEngine &e, const EnabledArg &a) {
            // The command speaks of enabled and the mixer of muted, so the flag is inverted:
            // enabled true sets muted to false. Without the negation, switching the monitor on
            // would silence it.
            e.mixer->set_monitor_muted(!a.enabled);
        }>),
    row("set_pfl", Sync, &adapt<+[](audio::AudioEngine &e, const SetPflArgs &a) {
            (deck_of(a.deck) == Deck::A ? e.pfl->deck_a_flag : e.pfl->deck_b_flag).store(a.enabled);
        }>),
    row("set_pfl_split_cue", Sync, &adapt<&set_pfl_split_cue>),
    row("set_pfl_volume", Sync, &adapt<&set_pfl_volume>),
    row("set_talkback_active", Sync, &adapt<&set_talkback_active>),
    row("set_talkback_gain", Sync, &adapt<&set_talkback_gain>),
    // Input slots
    row("close_mic", Async, &adapt<&close_mic>),
    row("delete_mic_slot", Sync, &adapt<&delete_mic_slot>),
    row("list_mic_slots", Sync, &adapt<&list_mic_slots>),
    row("open_mic", Async, &adapt<&open_mic>),
    row("save_mic_slot", Sync, &adapt<&save_mic_slot>),
    row("set_mic_gain", Sync, &adapt<&set_mic_gain>),
    row("set_mic_monitor", Sync, &adapt<&set_mic_monitor>),
    row("set_mic_mute", Sync, &adapt<&set_mic_mute>),
    // MIDI
    row("add_midi_mapping", Sync, &adapt<&add_midi_mapping>),
    row("close_midi_port", Sync, &adapt<&close_midi_port>),
    row("get_midi_mappings", Sync, &adapt<&get_midi_mappings>),
    row("get_open_midi_ports", Sync, &adapt<&get_open_midi_ports>),
    row("list_midi_ports", Sync, &list_midi_ports),
    row("open_midi_port", Sync, &adapt<&open_midi_port>),
    row("remove_midi_mapping", Sync, &adapt<&remove_midi_mapping>),
    row("start_midi_learn", Sync, &adapt<&start_midi_learn>),
    row("stop_midi_learn", Sync, &adapt<&stop_midi_learn>),
    // Broadcast
    row("broadcast_update_now_playing", Sync, &adapt<&broadcast_update_now_playing>),
    row("configure_broadcast", Sync, &adapt<&configure_broadcast>),
    row("delete_broadcast_profile", Sync, &adapt<&delete_broadcast_profile>),
    row("get_broadcast_config", Sync, &adapt<&get_broadcast_config>),
    row("get_broadcast_status", Sync, &adapt<&get_broadcast_status>),
    row("list_broadcast_profiles", Sync, &adapt<&list_broadcast_profiles>),
    row("load_broadcast_profile", Sync, &adapt<&load_broadcast_profile>),
    row("save_broadcast_profile", Sync, &adapt<&save_broadcast_profile>),
    row("start_broadcast", Sync,
        &adapt<+[](audio::AudioEngine &e) { return e.broadcast->start_with_stored_config(); }>),
    row("start_broadcast_output", Sync, &adapt<+[](audio::AudioEngine &e, const OutputIdArg &a) {
            // The answer of start_output is returned, while the two stop rows below return
            // nothing. A caller thus gets the outcome of a start but learns only that a stop has
            // been carried out.
            return e.broadcast->start_output(a.output_id);
        }>),
    row("stop_broadcast", Sync, &adapt<+[](audio::AudioEngine &e) { e.broadcast->stop(); }>),
    row("stop_broadcast_output", Sync, &adapt<+[](audio::AudioEngine &e, const OutputIdArg &a) {
            // Addresses the single output named by the id. stop_broadcast takes no arguments and
            // calls stop on the broadcast as a whole.
            e.broadcast->stop_output(a.output_id);
        }>),
    // Processing chains
    row("add_dsp_processor", Sync, &adapt<&add_dsp_processor>),
    row("add_mic_dsp_processor", Sync, &adapt<&add_mic_dsp_processor>),
    row("dsp_move_processor", Sync, &adapt<&dsp_move_processor>),
    row("dsp_remove_processor", Sync, &adapt<&dsp_remove_processor>),
    row("dsp_set_param", Sync, &adapt<&dsp_set_param>),
    row("get_dsp_enabled", Sync, &adapt<&get_dsp_enabled>),
    row("get_dsp_snapshot", Sync, &adapt<&get_dsp_snapshot>),
    row("get_mic_dsp_enabled", Sync, &adapt<&get_mic_dsp_enabled>),
    row("get_mic_dsp_presets", Sync, &adapt<&get_mic_dsp_presets>),
    row("get_mic_dsp_snapshot", Sync, &adapt<&get_mic_dsp_snapshot>),
    row("load_dsp_config", Sync, &adapt<&load_dsp_config>),
    row("load_mic_dsp_preset", Sync, &adapt<&load_mic_dsp_preset>),
    row("mic_dsp_move_processor", Sync, &adapt<&mic_dsp_move_processor>),
    row("mic_dsp_remove_processor", Sync, &adapt<&mic_dsp_remove_processor>),
    row("mic_dsp_set_param", Sync, &adapt<&mic_dsp_set_param>),
    row("save_dsp_config", Sync, &adapt<&save_dsp_config>),
    row("set_dsp_enabled", Sync, &adapt<&set_dsp_enabled>),
    row("set_mic_dsp_enabled", Sync, &adapt<&set_mic_dsp_enabled>),
    row("get_dsp_bypass", Sync, &adapt<&get_dsp_bypass>),
    row("get_mic_dsp_bypass", Sync, &adapt<&get_mic_dsp_bypass>),
    row("set_dsp_bypass", Sync, &adapt<&set_dsp_bypass>),
    row("set_mic_dsp_active", Sync, &adapt<&set_mic_dsp_active>),
    row("set_mic_dsp_bypass", Sync, &adapt<&set_mic_dsp_bypass>),
    // Music library
    row("bulk_update_library_tracks", Sync,
        &adapt<+[](audio::AudioEngine &e, const BulkUpdateArgs &a) {
            // One update record goes with the whole list of ids in a single library call, so the
            // same changes are requested for each listed track. Different changes per track need
            // separate update_library_track calls.
            return e.library->bulk_update(a.ids, a.update);
        }>),
    row("count_library_tracks", Sync, &adapt<+[](audio::AudioEngine &e, const FilterArg &a) {
            // Takes the same FilterArg as get_library_tracks, so a client can ask for a count and
            // a listing with one and the same filter.
            return e.library->count(a.filter);
        }>),
    row("delete_track_from_library", Sync, &adapt<+[](audio::AudioEngine &e, const PathArg &a) {
            // The key here is the file path, as it is for get_track_by_path and
            // set_library_track_waveform. update_library_track and the bulk update go by id
            // instead, so a client has to keep both for a track.
            return e.library->delete_track(a.path);
        }>),
    row("get_library_genres", Sync,
        &adapt<+[](audio::AudioEngine &e) { return e.library->genres(); }>),
    row("get_library_stats", Sync,
        &adapt<+[](audio::AudioEngine &e) { return e.library->stats(); }>),
    row("get_library_tracks", Sync, &adapt<+[](audio::AudioEngine &e, const FilterArg &a) {
            // The filter goes to the library untouched. This row adds no limit, so the size of the
            // answer depends on the filter and on the query itself.
            return e.library->query(a.filter);
        }>),
    row("get_missing_library_tracks", Sync,
        &adapt<+[](audio::AudioEngine &e) { return e.library->missing(); }>),
    row("get_track_by_path", Sync, &adapt<+[](audio::AudioEngine &e, const PathArg &a) {
            return e.library->track_by_path(a.path);
        }>),
    row("relocate_library_folder", Sync,
        &adapt<+[](audio::AudioEngine &e, const RelocateFolderArgs &a) {
            // The old folder comes first and the new one second, and relocate_library_track below
            // keeps the same order. Swapping them would ask for the opposite move.
            return e.library->relocate_folder(a.old_folder, a.new_folder);
        }>),
    row("relocate_library_track", Sync,
        &adapt<+[](audio::AudioEngine &e, const RelocateTrackArgs &a) {
            return e.library->relocate_track(a.old_path, a.new_path);
        }>),
    row("scan_folder", Sync, &adapt<+[](audio::AudioEngine &e, FolderPathArg a) {
            // scan takes a list, so the single folder is wrapped in braces as a list of one:
            // scan_folder with /music asks for the same scan as scan_paths with just /music.
            // Nothing is returned, so the caller gets no count of tracks from this command.
            e.library->scan({std::move(a.folder_path)});
        }>),
    row("scan_paths", Sync,
        &adapt<+[](audio::AudioEngine &e, PathsArg a) { e.library->scan(std::move(a.paths)); }>),
    row("search_library", Sync, &adapt<+[](audio::AudioEngine &e, const QueryArg &a) {
            // The text is passed on as typed. Trimming it or giving a meaning to an empty query is
            // left to the library's search.
            return e.library->search(a.query);
        }>),
    row("set_library_track_waveform", Sync,
        &adapt<+[](audio::AudioEngine &e, const WaveformArgs &a) {
            // The peaks are supplied by the caller and handed to the library with the track's
            // path. Generating a waveform is a separate command, generate_waveform, which is
            // marked Async while this one is Sync.
            return e.library->set_waveform(a.path, a.peaks);
        }>),
    row("update_library_track", Sync, &adapt<+[](audio::AudioEngine &e, const UpdateTrackArgs &a) {
            return e.library->update(a.id, a.update);
        }>),
    // Smart playlists
    row("create_smart_playlist", Sync, &adapt<&create_smart_playlist_command>),
    row("delete_smart_playlist", Sync, &adapt<+[](audio::AudioEngine &e, const IdArg &a) {
            // Smart playlists are reached through free functions that take the engine, whereas
            // ordinary playlists below go through the e.playlists object. Both kinds use IdArg, so
            // the command name alone decides which kind an id refers to.
            return audio::delete_smart_playlist(e, a.id);
        }>),
    row("evaluate_smart_playlist", Sync, &adapt<+[](audio::AudioEngine &e, const IdArg &a) {
            return audio::evaluate_smart_playlist(e, a.id);
        }>),
    row("evaluate_smart_playlist_filtered", Sync,
        &adapt<+[](audio::AudioEngine &e, const IdArg &a) {
            // Differs from evaluate_smart_playlist only in the engine function called. Argument
            // and form are the same, so any difference between the two answers comes from the
            // engine and not from this row.
            return audio::evaluate_smart_playlist_filtered(e, a.id);
        }>),
    row("get_next_harmonic_track", Sync, &adapt<&next_harmonic_track_command>),
    row("get_smart_playlist", Sync, &adapt<+[](audio::AudioEngine &e, const IdArg &a) {
            return audio::get_smart_playlist(e, a.id);
        }>),
    row("list_smart_playlists", Sync,
        &adapt<+[](audio::AudioEngine &e) { return audio::list_smart_playlists(e); }>),
    row("update_smart_playlist", Sync, &adapt<&update_smart_playlist_command>),
    // Playlists and the standby source
    row("add_tracks_to_playlist", Sync, &adapt<+[](audio::AudioEngine &e, AddTracksArgs a) {
            // The record is taken by value so the entry list can be moved out of it. With a const
            // reference the std::move would still compile but would quietly copy the whole list.
            return e.playlists->add_tracks(a.id, std::move(a.entries));
        }>),
    row("clear_standby_source", Sync,
        &adapt<+[](audio::AudioEngine &e) { return e.playlists->clear_standby_source(); }>),
    row("create_playlist", Sync, &adapt<+[](audio::AudioEngine &e, CreatePlaylistArgs a) {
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
            // The entry is picked by position and not by track, so the index has to come from the
            // playlist's current order. An index read before another edit may point at a different
            // entry.
            return e.playlists->remove_track(a.id, a.index);
        }>),
    row("reorder_playlist_tracks", Sync,
        &adapt<+[](audio::AudioEngine &e, const ReorderTracksArgs &a) {
            // The position to move from comes first and the target second. Whether the target
            // counts before or after the entry is lifted out is settled in reorder_tracks, not
            // here.
            return e.playlists->reorder_tracks(a.id, a.from, a.to);
        }>),
    row("set_entry_crossfade", Sync,
        &adapt<+[](audio::AudioEngine &e, const EntryCrossfadeArgs &a) {
            // Playlist id and index together name one entry, so the crossfade is set for that
            // entry and not for the track wherever else it occurs. As with removal, the index must
            // match the current order.
            return e.playlists->set_entry_crossfade(a.playlist_id, a.index, a.config);
        }>),
    row("set_playlist_loop_mode", Sync, &adapt<+[](audio::AudioEngine &e, const LoopModeArgs &a) {
            // Loop mode, mode and scope are set by three separate commands. Changing two of them
            // takes two calls, and between the calls the playlist holds only the first change.
            return e.playlists->set_loop_mode(a.id, a.mode);
        }>),
    row("set_playlist_mode", Sync, &adapt<+[](audio::AudioEngine &e, const PlaylistModeArgs &a) {
            return e.playlists->set_mode(a.id, a.mode);
        }>),
    row("set_playlist_scope", Sync, &adapt<+[](audio::AudioEngine &e, const PlaylistScopeArgs &a) {
            return e.playlists->set_scope(a.id, a.scope);
        }>),
    row("set_standby_source", Sync, &adapt<+[](audio::AudioEngine &e, const StandbySourceArgs &a) {
            // The id travels with a kind, and both are needed to name the source. Dropping the
            // source again is done with clear_standby_source, which takes no arguments.
            return e.playlists->set_standby_source(a.id, a.kind);
        }>),
    row("update_playlist_meta", Sync, &adapt<+[](audio::AudioEngine &e, PlaylistMetaArgs a) {
            return e.playlists->update_meta(a.id, std::move(a.name), std::move(a.description));
        }>),
    // Schedule and programmes
    row("add_schedule_block", Sync, &adapt<&add_schedule_block>),
    row("delete_program", Sync, &adapt<&delete_program>),
    row("delete_schedule_block", Sync, &adapt<&delete_schedule_block>),
    row("get_program", Sync, &adapt<&get_program>),
    row("list_programs", Sync, &adapt<&list_programs>),
    row("list_schedule_blocks", Sync, &adapt<&list_schedule_blocks>),
    row("save_program", Sync, &adapt<&save_program>),
    row("update_schedule_block", Sync, &adapt<&update_schedule_block>),
    // Automation scripts
    row("create_automation_script", Sync, &adapt<&create_automation_script>),
    row("delete_automation_script", Sync, &adapt<&delete_automation_script>),
    row("get_automation_script", Sync, &adapt<&get_automation_script>),
    row("list_automation_scripts", Sync, &adapt<&list_automation_scripts>),
    row("preview_automation_script", Sync, &adapt<&preview_automation_script>),
    row("run_automation_script", Sync, &adapt<&run_automation_script>),
    row("update_automation_script", Sync, &adapt<&update_automation_script>),
    // Playout and automation logs
    row("append_automation_log", Sync, &adapt<&append_automation_log>),
    row("append_playout_log", Sync, &adapt<&append_playout_log>),
    row("clear_automation_log", Sync, &adapt<&clear_automation_log>),
    row("clear_playout_log", Sync, &adapt<&clear_playout_log>),
    row("export_playout_log_csv", Sync, &adapt<&export_playout_log_csv>),
    row("get_automation_log", Sync, &adapt<&get_automation_log>),
    row("get_playout_log", Sync, &adapt<&get_playout_log>),
    row("get_playout_log_range", Sync, &adapt<&get_playout_log_range>),
    // Settings, recordings and the program
    row("get_master_recorder_status", Sync, &adapt<&get_master_recorder_status>),
    row("get_settings", Sync,
        &adapt<+[](audio::AudioEngine &e) { return audio::load_app_settings_record(e); }>),
    row("open_recordings_folder", Async, &adapt<&open_recordings_folder>),
    row("restart_app", Sync, &restart_app),
    row("reveal_library_folder", Async, &adapt<&reveal_library_folder>),
    row("save_settings", Sync, &adapt<+[](audio::AudioEngine &e, const SettingsArg &a) {
            // Passes the settings on as one record in a single call and returns the outcome. Its
            // counterpart is get_settings, which loads through load_app_settings_record.
            return audio::save_app_settings(e, a.s);
        }>),
    row("set_compliance_logger", Sync, &adapt<&set_compliance_logger>),
    row("start_program_recording", Sync, &adapt<&begin_program_recording>),
    row("stop_program_recording", Sync, &adapt<&stop_program_recording>),
    // The presenter's script pages
    row("load_script", Sync, &adapt<&load_script>),
    row("save_script", Sync, &adapt<&save_script>),
    // Cart wall
    row("create_cart_bank", Sync, &adapt<+[](audio::AudioEngine &e, const BankNameArg &a) {
            // The cart rows here have the same names and run modes as kCartRows in
            // cart_commands.cpp. The two arrays are independent constants, so an edit to one does
            // not reach the other and both must be changed to stay alike.
            return e.soundboard->create_bank(a.name);
        }>),
    row("delete_cart_bank", Sync, &adapt<+[](audio::AudioEngine &e, const BankIdArg &a) {
            return e.soundboard->delete_bank(a.bank_id);
        }>),
    row("delete_cart_pad", Sync, &adapt<+[](audio::AudioEngine &e, const PadIdArg &a) {
            return e.soundboard->delete_pad(a.pad_id);
        }>),
    row("get_soundboard_bank_pads", Sync, &adapt<+[](audio::AudioEngine &e, const BankIdArg &a) {
            // Goes through the engine and not through e.soundboard, as switch_soundboard_bank
            // does. Calling the soundboard directly here would skip whatever the engine does
            // around the listing.
            return e.get_soundboard_bank_pads(a.bank_id);
        }>),
    row("get_soundboard_banks", Sync,
        &adapt<+[](audio::AudioEngine &e) { return e.soundboard->bank_list(); }>),
    row("get_sounds_dir", Sync, &adapt<&get_sounds_dir>),
    row("load_soundboard", Async, &adapt<+[](audio::AudioEngine &e, const ManifestPathArg &a) {
            // Marked Async, so a load may overlap with Sync rows such as trigger_pad that reach
            // the same soundboard. The lambda takes no lock of its own, so any guarding has to
            // happen inside the soundboard.
            return e.soundboard->load_manifest(a.manifest_path);
        }>),
    row("set_pad_fadein", Sync, &adapt<+[](audio::AudioEngine &e, const PadFadeArgs &a) {
            // Fade-in and fade-out share PadFadeArgs, so only the command name tells which end of
            // the pad changes. Crossing the two calls over would compile without a warning.
            e.soundboard->set_pad_fade_in(a.pad_id, a.ms);
        }>),
    row("set_pad_fadeout", Sync, &adapt<+[](audio::AudioEngine &e, const PadFadeArgs &a) {
            e.soundboard->set_pad_fade_out(a.pad_id, a.ms);
        }>),
    row("set_pad_loop", Sync, &adapt<+[](audio::AudioEngine &e, const PadLoopArgs &a) {
            e.soundboard->set_pad_loop(a.pad_id, a.looping);
        }>),
    row("set_pad_volume", Sync, &adapt<+[](audio::AudioEngine &e, const PadVolumeArgs &a) {
            // The value is handed on without a clamp, as is the gain of set_soundboard_volume
            // below. Any limit on the range has to be applied in the soundboard.
            e.soundboard->set_pad_volume(a.pad_id, a.value);
        }>),
    row("set_soundboard_volume", Sync,
        &adapt<+[](audio::AudioEngine &e, const GainArg &a) { e.soundboard->set_volume(a.gain); }>),
    row("stop_pad", Sync, &adapt<+[](audio::AudioEngine &e, const PadIdArg &a) {
            e.soundboard->stop_pad(a.pad_id);
        }>),
    row("switch_soundboard_bank", Sync, &adapt<+[](audio::AudioEngine &e, const BankIdArg &a) {
            // The engine's answer is returned here, unlike in stop_pad and trigger_pad, which give
            // the caller nothing back from the soundboard.
            return e.switch_soundboard_bank(a.bank_id);
        }>),
    row("trigger_pad", Sync, &adapt<+[](audio::AudioEngine &e, const PadIdArg &a) {
            // Returns nothing, so a caller is not told through the answer whether the pad actually
            // sounded.
            e.soundboard->trigger_pad(a.pad_id);
        }>),
    // File work on the blocking pool
    row("cache_playlist_track_cover_art", Async, &adapt<&cache_playlist_track_cover_art>),
    row("create_cart_pad", Async, &adapt<+[](audio::AudioEngine &e, const CartPadArg &a) {
            // Takes a whole pad record, where the Sync setters above change one property of an
            // existing pad. The soundboard's answer is returned, so the caller can see how the
            // creation went.
            return e.soundboard->create_pad(a.pad);
        }>),
    row("generate_waveform", Async, &adapt<&generate_waveform>),
    row("get_cover_art", Async,
        &adapt<+[](const PathArg &a) { return library::cover_art_data_url(a.path); }>),
    row("get_file_metadata", Async, &adapt<&get_file_metadata>),
    row("tag_audio_file", Async, &adapt<&tag_audio_file>),
    row("update_cart_pad", Async, &adapt<+[](audio::AudioEngine &e, const CartPadArg &a) {
            // Shares CartPadArg with create_cart_pad and passes no separate id, so the pad to
            // change has to be identified by the record itself.
            return e.soundboard->update_pad(a.pad);
        }>),
};

} // namespace zorvi::lib::commands
