/*
 * Moves a deck on when its track has ended and decodes the next playlist track ahead of time.
 * advance_decks() holds the playlists lock while advance_deck() handles deck 0 and then deck 1. An
 * ended deck takes the pre-decoded track if one waits, otherwise a path from the store or the
 * queue, which a job on engine.loader decodes and installs. Installs are ordered by load_lock and
 * load_generation; tracks decoded ahead are passed over through pending_lock and
 * pre_decode_pending.
 */
#include "audio/engine/advance.hpp"

#include "audio/engine/app_handle.hpp"
#include "audio/engine/deck_transport.hpp"
#include "audio/engine/play_queue.hpp"
#include "platform/log.hpp"
#include "records/json/writer.hpp"
#include "records/playlist_records.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace zorvi::audio {
namespace {

constexpr const char *kTarget = "app_lib::audio::engine";

// Installs a track and starts it from the top when it has any frames.
void install_and_play(DeckState &deck, LoadedTrack track) {
    deck.install_track(std::move(track));
    std::uint64_t length = deck.length.load();
    if (length == 0)
        return;
    // Only a position at or past the end is sent back here: with a length of 1000, 1000 goes to 0
    // and 999 is left alone.
    if (deck.position.load() >= length)
        deck.request_position(0);
    deck.ended.store(false);
    deck.playing.store(true);
}

void start_advance_load(AudioEngine &engine, std::shared_ptr<DeckState> deck, const char *label,
                        std::string path) {
    auto app_handle = engine.app_handle;
    std::uint32_t rate = engine.sample_rate->load();
    // Taken before the job is posted. If the deck's generation has changed by the time the job
    // checks it, the job leaves the deck alone.
    const std::uint64_t generation = take_load_generation(*deck);
    engine.loader->post([app_handle, deck, label, path = std::move(path), rate, generation] {
        auto current = [&] { return deck->load_generation == generation; };
        {
            std::lock_guard lock(deck->load_lock);
            if (!current())
                return; // a load asked for later has the deck
        }
        // Decoded without load_lock, so another load can claim the deck meanwhile; hence the
        // second check below, under the lock that is then held through the install.
        auto track = load_track_audio(path, rate);
        std::lock_guard lock(deck->load_lock);
        if (!current())
            return;
        if (!track) {
            log::error(kTarget, "[playlist] Next track load failed: {}", track.error().message);
            return;
        }
        install_and_play(*deck, std::move(*track));
        emit_deck_state_changed(*app_handle, *deck, label);
    });
}

void start_predecode(AudioEngine &engine, std::shared_ptr<DeckState> deck, std::string path,
                     std::uint32_t rate) {
    engine.loader->post([deck, path = std::move(path), rate] {
        auto track = load_track_audio(path, rate);
        if (!track) {
            log::warn(kTarget, "[playlist] Pre-decode failed: {}", track.error().message);
            // Cleared on failure too, or the flag would keep advance_deck() from trying again.
            deck->pre_decode_pending.store(false);
            return;
        }
        {
            std::lock_guard lock(deck->pending_lock);
            deck->pending_track = std::move(*track);
        }
        // Cleared only after the track is stored. The other way round, advance_deck() could see
        // neither a pending job nor a waiting track and start a second decode.
        deck->pre_decode_pending.store(false);
        log::info(kTarget, "[playlist] Pre-decoded: {}", path);
    });
}

bool track_waiting(DeckState &deck) {
    std::lock_guard lock(deck.pending_lock);
    return deck.pending_track.has_value();
}

} // namespace

// Without a playlist store (no station database) only the queue feeds the deck.
bool advance_deck(AudioEngine &engine, PlaylistStore *store, std::size_t d, bool end_reported) {
    std::shared_ptr<DeckState> deck = d == 0 ? engine.deck_a : engine.deck_b;
    const char *label = d == 0 ? "A" : "B";
    bool took_head = false;
    // The report alone is not enough, as install_and_play() may have cleared `ended` since.
    // Clearing it here makes one end count once.
    if (end_reported && deck->ended.load()) {
        deck->ended.store(false);
        std::optional<LoadedTrack> ready;
        {
            std::lock_guard lock(deck->pending_lock);
            ready = std::move(deck->pending_track);
            // A moved-from optional still has a value, so without this track_waiting() would stay
            // true.
            deck->pending_track.reset();
            deck->pre_decode_pending.store(false);
        }
        if (ready) {
            {
                // Installed now, so it also supersedes any load still on the loader.
                std::lock_guard load(deck->load_lock);
                ++deck->load_generation;
                install_and_play(*deck, std::move(*ready));
            }
            // The waiting track was only peeked at, so next_track() is called for its effect on
            // the store and its result is dropped.
            if (store)
                (void)store->next_track(d);
        } else if (auto path = store ? store->next_track(d) : std::nullopt) {
            start_advance_load(engine, deck, label, std::move(*path));
        } else if (engine.page_consumes_queue.load()) {
            // The page's segue engine takes the queue head and airs it itself.
        } else if (auto head = queue_take_head(*engine.queue)) {
            took_head = true;
            start_advance_load(engine, deck, label, std::move(head->entry.path));
        }
        auto state = store ? store->deck_state(d, deck->pre_decode_pending.load(),
                                               track_waiting(*deck))
                           : std::nullopt;
        if (state) {
            auto text = records::json::to_json_string(*state);
            if (text)
                (void)emit_event(*engine.app_handle, "playlist-state-changed", std::move(*text));
        }
    }

    std::uint32_t rate = engine.sample_rate->load();
    std::uint64_t length = deck->length.load();
    if (!store || !deck->playing.load() || deck->pre_decode_pending.load() ||
        track_waiting(*deck) || rate == 0 || length == 0)
        return took_head;
    std::uint64_t position = deck->position.load();
    // At 48000 Hz, length 480000 and position 384000 leave 2.0 seconds, so a pre_decode_ahead_ms
    // of 3000 starts the decode now. A position past the end counts as 0 left, since the unsigned
    // difference would wrap.
    double remaining = static_cast<double>(position >= length ? 0 : length - position) / rate;
    double ahead = store->gapless.get().pre_decode_ahead_ms / 1000.0;
    if (ahead >= remaining) {
        if (auto next = store->peek_next_for_deck(d)) {
            // Set before posting; set afterwards, it could overwrite the job's own clearing and
            // stay true with no job running.
            deck->pre_decode_pending.store(true);
            start_predecode(engine, deck, next->path, rate);
        }
    }
    return took_head;
}

void advance_decks(AudioEngine &engine, std::array<bool, 2> end_reported) {
    bool took_head = false;
    {
        // Held until both decks are done, because `store` is a raw pointer into engine.playlists.
        std::lock_guard lock(engine.playlists->mutex);
        PlaylistStore *store = engine.playlists->value && engine.playlists->value->store
                                   ? engine.playlists->value->store.get()
                                   : nullptr;
        // `|=` does not short-circuit, so deck 1 is handled even when deck 0 took a queue head.
        took_head |= advance_deck(engine, store, 0, end_reported[0]);
        took_head |= advance_deck(engine, store, 1, end_reported[1]);
    }
    // A consumed head is stored at once, so a crash does not play it again.
    if (took_head) {
        emit_queue_changed(engine);
        persist_queue(engine);
    }
}

} // namespace zorvi::audio
