/*
 * Serves the play queue, the playlists running on decks and the gapless settings through one table
 * of rows. Most rows let the adapter unpack the arguments and call the engine. Removing and
 * reordering first look at the raw arguments to choose between a queue position and a slot id.
 * Rows for a deck's playlist turn the deck into an index before calling the playlists.
 */
#include "lib/commands/queue_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "audio/engine/play_queue.hpp"
#include "audio/engine/playlists.hpp"
#include "lib/commands/adapter.hpp"
#include "lib/commands/command_table.hpp"
#include "lib/commands/playlist_commands.hpp"

#include <utility>

namespace zorvi::lib::commands {

namespace {

// A lookup that fails or yields null counts as no slot id, which sends the command down the index
// path.
bool names_slot(const Invocation &inv) {
    auto v = get_command_arg_optional_value(inv.name, "slotId", inv.args);
    return v && *v != nullptr;
}

bool remove_by_index(audio::AudioEngine &e, const IndexArg &a) {
    return e.queue->remove(a.index);
}
bool remove_by_id(audio::AudioEngine &e, const SlotIdArg &a) {
    return e.queue->remove_id(a.slot_id);
}
bool reorder_by_index(audio::AudioEngine &e, const MoveArgs &a) {
    return e.queue->reorder(a.from, a.to);
}
bool reorder_by_id(audio::AudioEngine &e, const SlotReorderArgs &a) {
    // The slot to move is found by id, but its destination is still a position.
    return e.queue->reorder_id(a.slot_id, a.to);
}

} // namespace

void queue_remove(CommandContext &ctx, Invocation &inv) {
    // A slot id wins when both are sent: with slotId "x" and index 3, the index is not used. The
    // check only peeks, and the chosen adapter then reads the arguments itself.
    names_slot(inv) ? adapt<&remove_by_id>(ctx, inv) : adapt<&remove_by_index>(ctx, inv);
}

void queue_reorder(CommandContext &ctx, Invocation &inv) {
    names_slot(inv) ? adapt<&reorder_by_id>(ctx, inv) : adapt<&reorder_by_index>(ctx, inv);
}

void queue_load_next(audio::AudioEngine &e, const DeckArg &a) {
    // Taking the head also removes it from the queue, and nothing here puts it back if the load
    // fails. An empty queue loads nothing and reports no error. The final false is the auto-play
    // choice, so the track waits for a play command.
    if (auto head = e.queue->take_next())
        e.decks->load_track(a.deck, std::move(head->entry.path), false);
}

records::GaplessConfig get_gapless_config(audio::AudioEngine &e) {
    return e.playlists->gapless();
}

void set_gapless_config(audio::AudioEngine &e, const GaplessConfigArg &a) {
    e.playlists->set_gapless(a.config);
}

// The rows of the command set for this area (lib/commands/command_table.hpp).
constexpr CommandEntry kQueueRows[] = {
    row("get_active_playlist_state", Sync, &adapt<+[](audio::AudioEngine &e, const DeckArg &a) {
            // Playlists are kept per deck index, so the deck argument is converted first, here and
            // in the other deck rows.
            return e.playlists->active_state(audio::playlist_deck_index(a.deck));
        }>),
    row("get_gapless_config", Sync, &adapt<&get_gapless_config>),
    row("load_playlist_to_deck", Sync,
        &adapt<+[](audio::AudioEngine &e, const LoadPlaylistArgs &a) {
            e.playlists->load_to_deck(audio::playlist_deck_index(a.deck), a.playlist_id,
                                      a.start_index);
        }>),
    row("playlist_next", Sync, &adapt<+[](audio::AudioEngine &e, const DeckArg &a) {
            e.playlists->next(audio::playlist_deck_index(a.deck));
        }>),
    row("playlist_prev", Sync, &adapt<+[](audio::AudioEngine &e, const DeckArg &a) {
            e.playlists->prev(audio::playlist_deck_index(a.deck));
        }>),
    row("playlist_seek_to", Sync, &adapt<+[](audio::AudioEngine &e, const DeckIndexArgs &a) {
            e.playlists->seek_to(audio::playlist_deck_index(a.deck), a.index);
        }>),
    row("queue_clear", Sync, &adapt<+[](audio::AudioEngine &e) { e.queue->clear(); }>),
    row("queue_load_next", Sync, &adapt<&queue_load_next>),
    row("queue_peek_next", Sync,
        &adapt<+[](audio::AudioEngine &e) { return e.queue->peek_next(); }>),
    row("queue_push", Sync, &adapt<+[](audio::AudioEngine &e, EntryArg a) {
            // The entry is moved in from by-value arguments. A slot id that was not sent goes on
            // as an empty string.
            return e.queue->push(std::move(a.entry), a.slot_id.value_or(""));
        }>),
    row("queue_push_urgent", Sync, &adapt<+[](audio::AudioEngine &e, EntryArg a) {
            // Same arguments as queue_push; only the queue method differs.
            return e.queue->push_urgent(std::move(a.entry), a.slot_id.value_or(""));
        }>),
    row("queue_remove", Sync, &queue_remove),
    row("queue_reorder", Sync, &queue_reorder),
    row("queue_snapshot", Sync, &adapt<+[](audio::AudioEngine &e) { return e.queue->snapshot(); }>),
    row("set_gapless_config", Sync, &adapt<&set_gapless_config>),
    row("unload_playlist_from_deck", Sync, &adapt<+[](audio::AudioEngine &e, const DeckArg &a) {
            e.playlists->unload_from_deck(audio::playlist_deck_index(a.deck));
        }>),
};

// The span covers the static table and stays valid for the whole run.
std::span<const CommandEntry> queue_rows() noexcept {
    return kQueueRows;
}

} // namespace zorvi::lib::commands
