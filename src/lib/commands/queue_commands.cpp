#include "lib/commands/queue_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "audio/engine/play_queue.hpp"
#include "audio/playlist/playlist_store.hpp"

#include <mutex>

namespace zorvi::lib::commands {
namespace {

bool announce_if(audio::AudioEngine &e, bool changed) {
    if (changed) {
        audio::emit_queue_changed(e);
        audio::persist_queue(e);
    }
    return changed;
}

} // namespace

bool queue_remove(audio::AudioEngine &e, const IndexArg &a) {
    return announce_if(e, audio::queue_remove(*e.queue, a.index));
}

bool queue_reorder(audio::AudioEngine &e, const MoveArgs &a) {
    return announce_if(e, audio::queue_move_slot(*e.queue, a.from, a.to));
}

records::GaplessConfig get_gapless_config(audio::AudioEngine &e) {
    records::GaplessConfig config{5000, 0, 1};
    std::lock_guard lock(e.playlists->mutex);
    if (e.playlists->value && e.playlists->value->store)
        config = e.playlists->value->store->gapless.get();
    return config;
}

void set_gapless_config(audio::AudioEngine &e, const GaplessConfigArg &a) {
    std::lock_guard lock(e.playlists->mutex);
    if (e.playlists->value && e.playlists->value->store)
        e.playlists->value->store->gapless.set(a.config);
}

} // namespace zorvi::lib::commands
