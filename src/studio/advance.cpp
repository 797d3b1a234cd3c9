#include "studio/advance.hpp"

#include "audio/engine/deck_transport.hpp"
#include "audio/engine/decks.hpp"
#include "audio/engine/emitter.hpp"
#include "records/json/writer.hpp"
#include "records/playlist_records.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/content/playlist_store.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace zorvi::studio {
using audio::DeckState;

// Without a playlist store (no station database) only the queue feeds the deck.
bool advance_deck(AudioEngine &engine, PlaylistStore *store, std::size_t d, bool end_reported) {
    Decks &decks = *engine.decks;
    std::shared_ptr<DeckState> deck = decks.at(d);
    bool took_head = false;
    if (end_reported && deck->ended.load()) {
        deck->ended.store(false);
        // The cursor moves first: a pre-decode airs only when it was made for the entry it
        // moved to, as an edit during the pre-decode may have changed that entry.
        auto path = store ? store->next_track(d) : std::nullopt;
        if (path) {
            if (decks.take_predecoded(d, *path) == Decks::EndOfTrack::nothing)
                decks.advance_load(d, std::move(*path));
        } else {
            // No next entry: a pre-decode made before an edit has nothing to air.
            (void)decks.drop_predecode_unless(d, std::nullopt);
            if (engine.page_consumes_queue.load()) {
                // The page's segue engine takes the queue head and airs it itself.
            } else if (auto head = engine.queue->take_head()) {
                took_head = true;
                decks.advance_load(d, std::move(head->entry.path));
            }
        }
        auto state =
            store ? store->deck_state(d, deck->pre_decode_pending.load(), decks.has_pending(d))
                  : std::nullopt;
        if (state) {
            auto text = records::json::to_json_string(*state);
            if (text)
                (void)engine.emitter->emit("playlist-state-changed", std::move(*text));
        }
    }

    std::uint32_t rate = engine.sample_rate->load();
    std::uint64_t length = deck->length.load();
    if (!store || !deck->playing.load() || deck->pre_decode_pending.load() ||
        decks.has_pending(d) || rate == 0 || length == 0)
        return took_head;
    std::uint64_t position = deck->position.load();
    double remaining = static_cast<double>(position >= length ? 0 : length - position) / rate;
    double ahead = store->gapless.get().pre_decode_ahead_ms / 1000.0;
    if (ahead >= remaining) {
        if (auto next = store->peek_next_for_deck(d))
            decks.predecode(d, next->path, rate);
    }
    return took_head;
}

void advance_decks(AudioEngine &engine, std::array<bool, 2> end_reported) {
    const bool took_head = engine.playlists->with_store([&](PlaylistStore *store) {
        bool took = advance_deck(engine, store, 0, end_reported[0]);
        took |= advance_deck(engine, store, 1, end_reported[1]);
        return took;
    });
    // A consumed head is stored at once, so a crash does not play it again.
    if (took_head) {
        engine.queue->announce();
        engine.queue->persist();
    }
}

} // namespace zorvi::studio
