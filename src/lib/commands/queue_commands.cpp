#include "lib/commands/queue_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "audio/engine/play_queue.hpp"
#include "audio/engine/playlists.hpp"
#include "lib/commands/adapter.hpp"

#include <utility>

namespace zorvi::lib::commands {

namespace {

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
    return e.queue->reorder_id(a.slot_id, a.to);
}

} // namespace

void queue_remove(CommandContext &ctx, Invocation &inv) {
    names_slot(inv) ? adapt<&remove_by_id>(ctx, inv) : adapt<&remove_by_index>(ctx, inv);
}

void queue_reorder(CommandContext &ctx, Invocation &inv) {
    names_slot(inv) ? adapt<&reorder_by_id>(ctx, inv) : adapt<&reorder_by_index>(ctx, inv);
}

void queue_load_next(audio::AudioEngine &e, const DeckArg &a) {
    if (auto head = e.queue->take_next())
        e.decks->load_track(a.deck, std::move(head->entry.path), false);
}

records::GaplessConfig get_gapless_config(audio::AudioEngine &e) {
    return e.playlists->gapless();
}

void set_gapless_config(audio::AudioEngine &e, const GaplessConfigArg &a) {
    e.playlists->set_gapless(a.config);
}

} // namespace zorvi::lib::commands
