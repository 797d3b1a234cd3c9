/*
 * Connects the page's queue, deck playlist and gapless commands to the engine. kQueueRows pairs
 * each command name with a handler, and adapt stands between the raw invocation and the argument
 * record that the handler takes. Most handlers forward a single call to the engine's queue or
 * playlists. Removing and reordering first look at the raw arguments, because a slot can be named
 * by id or by index. Loading the next entry is the one command that takes from the queue and hands
 * the result to the decks.
 */
#include "app/commands/queue_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/playlist_commands.hpp"
#include "audio/engine/decks.hpp"
#include "studio/audio_engine.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/content/playlist_store.hpp"

#include <utility>

namespace zorvi::app::commands {

namespace {

// An optional that holds null counts the same as an empty one, so only a slotId with a value
// selects the id form.
bool names_slot(const Invocation &inv) {
    auto v = get_command_arg_optional_value(inv.name, "slotId", inv.args);
    return v && *v != nullptr;
}

// The index and id forms are separate functions because their argument records differ, and adapt
// is instantiated for one function with one record.
bool remove_by_index(studio::AudioEngine &e, const IndexArg &a) {
    return e.queue->remove(a.index);
}
bool remove_by_id(studio::AudioEngine &e, const SlotIdArg &a) {
    return e.queue->remove_id(a.slot_id);
}
bool reorder_by_index(studio::AudioEngine &e, const MoveArgs &a) {
    return e.queue->reorder(a.from, a.to);
}
// Only the slot to move is named differently here: `to` is a position, as in the index form.
bool reorder_by_id(studio::AudioEngine &e, const SlotReorderArgs &a) {
    return e.queue->reorder_id(a.slot_id, a.to);
}

// Commands that are one call of the queue or the decks' playlists.
auto get_active_playlist_state(studio::AudioEngine &e, const DeckArg &a) {
    // The playlists take a converted deck index, so every playlist call in this group goes through
    // playlist_deck_index; queue_load_next hands a.deck to the decks unconverted.
    return e.playlists->active_state(studio::playlist_deck_index(a.deck));
}

void load_playlist_to_deck(studio::AudioEngine &e, const LoadPlaylistArgs &a) {
    e.playlists->load_to_deck(studio::playlist_deck_index(a.deck), a.playlist_id, a.start_index);
}

void playlist_next(studio::AudioEngine &e, const DeckArg &a) {
    e.playlists->next(studio::playlist_deck_index(a.deck));
}

void playlist_prev(studio::AudioEngine &e, const DeckArg &a) {
    e.playlists->prev(studio::playlist_deck_index(a.deck));
}

void playlist_seek_to(studio::AudioEngine &e, const DeckIndexArgs &a) {
    e.playlists->seek_to(studio::playlist_deck_index(a.deck), a.index);
}

void queue_clear(studio::AudioEngine &e) {
    e.queue->clear();
}

auto queue_peek_next(studio::AudioEngine &e) {
    return e.queue->peek_next();
}

// The record comes by value so that its entry can be moved into the queue. A missing slot id is
// passed on as empty text.
auto queue_push(studio::AudioEngine &e, EntryArg a) {
    return e.queue->push(std::move(a.entry), a.slot_id.value_or(""));
}

auto queue_push_urgent(studio::AudioEngine &e, EntryArg a) {
    return e.queue->push_urgent(std::move(a.entry), a.slot_id.value_or(""));
}

auto queue_snapshot(studio::AudioEngine &e) {
    return e.queue->snapshot();
}

void unload_playlist_from_deck(studio::AudioEngine &e, const DeckArg &a) {
    e.playlists->unload_from_deck(studio::playlist_deck_index(a.deck));
}

} // namespace

// Registered without adapt in the table, since the record to read is known only after names_slot
// has looked at the arguments. Only the chosen adapter runs.
void queue_remove(CommandContext &ctx, Invocation &inv) {
    names_slot(inv) ? adapt<&remove_by_id>(ctx, inv) : adapt<&remove_by_index>(ctx, inv);
}

// With a slotId and to = 0 the named slot moves to position 0; without a slotId, from = 3 and to =
// 0 moves the slot at index 3 there.
void queue_reorder(CommandContext &ctx, Invocation &inv) {
    names_slot(inv) ? adapt<&reorder_by_id>(ctx, inv) : adapt<&reorder_by_index>(ctx, inv);
}

// An empty queue leaves the deck as it is. The head is taken before the load starts, so a load
// that fails does not put it back.
void queue_load_next(studio::AudioEngine &e, const DeckArg &a) {
    if (auto head = e.queue->take_next())
        e.decks->load_track(a.deck, std::move(head->entry.path), false);
}

records::GaplessConfig get_gapless_config(studio::AudioEngine &e) {
    return e.playlists->gapless.get();
}

// The store's own result is the answer, so a refused or failed change reaches the caller as an
// error.
Result<void> set_gapless_config(studio::AudioEngine &e, const GaplessConfigArg &a) {
    return e.playlists->set_gapless(a.config);
}

// The rows of the command set for this area (app/commands/command_table.hpp).
constexpr CommandEntry kQueueRows[] = {
    row("get_active_playlist_state", Sync, &adapt<&get_active_playlist_state>),
    row("get_gapless_config", Sync, &adapt<&get_gapless_config>),
    row("load_playlist_to_deck", Sync, &adapt<&load_playlist_to_deck>),
    row("playlist_next", Sync, &adapt<&playlist_next>),
    row("playlist_prev", Sync, &adapt<&playlist_prev>),
    row("playlist_seek_to", Sync, &adapt<&playlist_seek_to>),
    row("queue_clear", Sync, &adapt<&queue_clear>),
    row("queue_load_next", Sync, &adapt<&queue_load_next>),
    row("queue_peek_next", Sync, &adapt<&queue_peek_next>),
    row("queue_push", Sync, &adapt<&queue_push>),
    row("queue_push_urgent", Sync, &adapt<&queue_push_urgent>),
    row("queue_remove", Sync, &queue_remove),
    row("queue_reorder", Sync, &queue_reorder),
    row("queue_snapshot", Sync, &adapt<&queue_snapshot>),
    row("set_gapless_config", Sync, &adapt<&set_gapless_config>),
    row("unload_playlist_from_deck", Sync, &adapt<&unload_playlist_from_deck>),
};

std::span<const CommandEntry> queue_rows() noexcept {
    return kQueueRows;
}

} // namespace zorvi::app::commands
