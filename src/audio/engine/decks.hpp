#pragma once
// The decks and their transport: the two decks, each with its own loader lane, and the
// "deck-state-changed" events.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/engine/deck_state.hpp"
#include "audio/engine/track_loader.hpp"
#include "records/event_payloads.hpp"

namespace zorvi::audio {

class Emitter;

// Threads: every method may be called from any thread (commands on the command thread, the
// advance and the reporter on the pump, the restore at start-up); a deck's decodes run on its
// own loader lane; the render callback reads the decks it was handed through their try_ methods
// only. Lock order: a deck's load lock, then the emitter's, then that deck's meta lock; the
// sample and pending locks may be taken under the load lock and nothing is taken under them.
class Decks {
public:
    static constexpr size_t kA = 0;
    static constexpr size_t kB = 1;

    Decks(std::shared_ptr<Emitter> emitter, std::shared_ptr<std::atomic<uint32_t>> sample_rate);
    ~Decks();
    Decks(const Decks &) = delete;
    Decks &operator=(const Decks &) = delete;

    // Stops the loaders first at shutdown, so no decode installs while the rest goes down.
    void shutdown();

    // The deck a command's deck text names: exactly "A" is deck A, anything else deck B.
    static size_t index_for(std::string_view deck) { return deck == "A" ? kA : kB; }
    static std::string_view label(size_t index) { return index == kA ? "A" : "B"; }
    std::shared_ptr<DeckState> at(size_t index) const { return decks_[index == kA ? kA : kB]; }
    std::shared_ptr<DeckState> a() const { return decks_[kA]; }
    std::shared_ptr<DeckState> b() const { return decks_[kB]; }

    // Announces "loading", then decodes and installs the file on the deck's lane; the outcome
    // arrives as a "deck-state-changed" event, never as a return value. A `start_secs` above 0
    // positions the deck there after the install, before that event. A later load of the same
    // deck supersedes this one: it is then dropped without an outcome event.
    void load_track(std::string_view deck, std::string path, bool auto_play,
                    double start_secs = 0.0);
    // Transport commands; each announces the deck's state afterwards.
    void play(std::string_view deck);
    void pause(std::string_view deck);
    void stop(std::string_view deck);
    void seek(std::string_view deck, double seconds);
    // Empties the deck and supersedes a load still decoding, which would land on it otherwise.
    void unload(std::string_view deck);

    // Publishes "deck-state-changed"; `state` replaces the derived state word.
    void announce(size_t index, std::optional<std::string_view> state = {});
    records::DeckStatePayload payload(size_t index) { return at(index)->payload(label(index)); }
    DeckTrackMeta track_meta(size_t index) const { return at(index)->track_meta(); }

    // End-of-track advance. Decodes `path` on the deck's lane, then installs and plays it unless a
    // newer load came in meanwhile.
    void advance_load(size_t index, std::string path);
    // A scheduled file: the same decode and start; a failed decode calls `failed` with the
    // reason on the lane (after it was logged) instead of passing silently.
    void schedule_load(size_t index, std::string path,
                       std::function<void(const std::string &reason)> failed);
    // Sets the pre-decode flag and decodes the next track ahead into the deck's pending slot;
    // only the newest one asked for may fill it.
    void predecode(size_t index, std::string path, uint32_t rate);

    enum class EndOfTrack {
        installed, // the pre-decoded track is on the deck and playing
        awaited,   // the pre-decode still running installs and plays when it is done
        nothing,   // no pre-decode: the caller finds the next track itself
    };
    // The end of the deck's track takes its pre-decode, ready or still running, and supersedes
    // any load still on the lane, when it was made for `next_path`, the entry the playlist moved
    // to: that entry is never decoded a second time. One made for another entry is dropped and
    // `nothing` answered.
    EndOfTrack take_predecoded(size_t index, std::string_view next_path);
    // Drops the deck's pre-decode, ready or still running, unless it was made for `next_path`
    // (nothing: the deck has no next entry); one its ended deck waits for is kept, as that entry
    // is already the current one. True when one was dropped.
    bool drop_predecode_unless(size_t index, std::optional<std::string_view> next_path);
    bool has_pending(size_t index) { return at(index)->has_pending(); }

    // A deck's lane, for tests that keep it busy.
    TrackLoader &loader(size_t index) { return loaders_[index == kA ? kA : kB]; }

private:
    void transport(std::string_view deck, void (DeckState::*op)());
    // Forgets the deck's pre-decode: a finished copy is dropped, one still decoding is ignored
    // when it lands. The caller holds the deck's load lock.
    static void discard_predecode(DeckState &deck);
    // Decodes, then installs and plays unless a newer load came in; `failed` gets the reason.
    void load_and_play(size_t index, std::string path,
                       std::function<void(const std::string &reason)> failed);

    std::shared_ptr<Emitter> emitter_;
    std::shared_ptr<std::atomic<uint32_t>> sample_rate_;
    std::array<std::shared_ptr<DeckState>, 2> decks_{DeckState::create(), DeckState::create()};
    std::array<TrackLoader, 2> loaders_{TrackLoader("zorvi-loader-a"),
                                        TrackLoader("zorvi-loader-b")};
};

} // namespace zorvi::audio
