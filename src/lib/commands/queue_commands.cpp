#include "lib/commands/queue_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "audio/engine/play_queue.hpp"
#include "audio/engine/playlists.hpp"

#include <utility>

namespace zorvi::lib::commands {

bool queue_remove(audio::AudioEngine &e, const IndexArg &a) {
    return e.queue->remove(a.index);
}

bool queue_reorder(audio::AudioEngine &e, const MoveArgs &a) {
    return e.queue->reorder(a.from, a.to);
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
