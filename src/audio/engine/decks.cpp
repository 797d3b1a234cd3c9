/*
 * Runs the decks' transport and their loading, with decodes posted to a loader picked by deck
 * index. Each load takes a new load generation under load_lock_, and its job checks that number
 * before and after decoding, so a superseded track is dropped instead of installed. Pre-decodes
 * follow the same pattern with a ticket of their own and park their result in the pending slot.
 * When a track ends, take_predecoded installs that result, or marks the deck as waiting so the
 * running decode installs itself on arrival.
 */
#include "audio/engine/decks.hpp"

#include "audio/engine/deck_transport.hpp"
#include "platform/log.hpp"

#include <mutex>
#include <utility>

namespace zorvi::audio {

namespace {

constexpr std::string_view kDecksLog = "app_lib::audio::engine";

// Installs a track and starts it from the top when it has any frames.
void install_and_play(DeckState &deck, LoadedTrack track) {
    // The track is moved away here, so its length is read back from the deck afterwards. Callers
    // hold load_lock_ and see to the announcement themselves.
    deck.install_track(std::move(track));
    std::uint64_t length = deck.length.load();
    if (length == 0)
        return;
    if (deck.position.load() >= length)
        deck.request_position(0);
    deck.ended.store(false);
    deck.playing.store(true);
}

} // namespace

Decks::Decks(std::shared_ptr<Emitter> emitter, std::shared_ptr<std::atomic<uint32_t>> sample_rate)
    : emitter_(std::move(emitter)), sample_rate_(std::move(sample_rate)) {}

Decks::~Decks() {
    shutdown();
}

void Decks::shutdown() {
    for (auto &loader : loaders_)
        loader.shutdown();
}

void Decks::announce(size_t index, std::optional<std::string_view> state) {
    emit_deck_state_changed(*emitter_, *at(index), label(index), state);
}

// Takes no load generation, so a load under way carries on: pausing during an auto-play load does
// not keep the new track from starting.
void Decks::transport(std::string_view deck, void (DeckState::*op)()) {
    const size_t index = index_for(deck);
    (at(index).get()->*op)();
    announce(index);
}

void Decks::play(std::string_view deck) {
    transport(deck, &DeckState::play);
}

void Decks::pause(std::string_view deck) {
    transport(deck, &DeckState::pause);
}

void Decks::stop(std::string_view deck) {
    transport(deck, &DeckState::stop);
}

void Decks::seek(std::string_view deck, double seconds) {
    const size_t index = index_for(deck);
    at(index)->seek_seconds(seconds);
    announce(index);
}

void Decks::unload(std::string_view deck_text) {
    const size_t index = index_for(deck_text);
    DeckState &deck = *at(index);
    std::lock_guard lock(deck.load_lock_);
    // Makes decodes already under way stale, so none of them fills the deck again after the
    // unload. The lock is held through the announcement for the same reason.
    ++deck.load_generation_;
    deck.unload();
    announce(index);
}

void Decks::load_track(std::string_view deck_text, std::string path, bool auto_play,
                       double start_secs) {
    const size_t index = index_for(deck_text);
    auto deck = at(index);
    const std::string label(Decks::label(index));
    const uint32_t rate = sample_rate_->load();
    uint64_t generation = 0;
    {
        std::lock_guard lock(deck->load_lock_);
        generation = ++deck->load_generation_;
        emit_deck_state_changed(*emitter_, *deck, label, "loading");
    }
    // The job holds the deck and emitter through shared pointers and does not capture this, so it
    // reaches neither through the Decks object.
    auto job = [path = std::move(path), rate, deck, auto_play, start_secs, emitter = emitter_,
                label, generation] {
        // Call only with load_lock_ held, which guards the generation. If this job took 4 and a
        // later request took 5, it returns false and the job ends without an event.
        auto current = [&] { return deck->load_generation_ == generation; };
        {
            std::lock_guard lock(deck->load_lock_);
            if (!current())
                return; // superseded before its decode began
        }
        auto track = load_track_audio(path, rate);
        // Held to the end of the job, so no newer load can slip between the check, the install and
        // the event.
        std::lock_guard lock(deck->load_lock_);
        if (!current())
            return; // a newer load came in during the decode
        // A failed load leaves the deck's earlier track installed, so the "error" state is given
        // explicitly; the payload would otherwise describe that track's state.
        if (!track) {
            log::error(kDecksLog, "[engine] Load failed (Deck {}): {}", label,
                       track.error().message);
            emit_deck_state_changed(*emitter, *deck, label, "error");
            return;
        }
        deck->install_track(std::move(*track));
        // Must follow the install: seek_seconds needs the new track's rate and length. Zero,
        // negative and NaN starts stay at the top.
        if (start_secs > 0.0)
            deck->seek_seconds(start_secs);
        if (auto_play) {
            deck->play();
            emit_deck_state_changed(*emitter, *deck, label, "playing");
            log::info(kDecksLog, "[engine] Deck {} loaded & auto-playing: {}", label, path);
        } else {
            emit_deck_state_changed(*emitter, *deck, label, "paused");
            log::info(kDecksLog, "[engine] Deck {} loaded: {}", label, path);
        }
    };
    loader(index).post(std::move(job));
}

void Decks::advance_load(size_t index, std::string path) {
    load_and_play(index, std::move(path), [](const std::string &reason) {
        log::error(kDecksLog, "[playlist] Next track load failed: {}", reason);
    });
}

void Decks::schedule_load(size_t index, std::string path,
                          std::function<void(const std::string &reason)> failed) {
    // The path is copied for the load, not moved, because the callback captures it too and the
    // order in which arguments are evaluated is not fixed.
    load_and_play(index, path, [path, failed = std::move(failed)](const std::string &reason) {
        log::error(kDecksLog, "[scheduler] Failed to load scheduled file {}: {}", path, reason);
        if (failed)
            failed(reason);
    });
}

// Unlike load_track, sends no "loading" event, so the page hears of the deck only once the new
// track is in. `failed` runs on a decode error only if the load was still the newest when checked;
// a superseded load ends silently.
void Decks::load_and_play(size_t index, std::string path,
                          std::function<void(const std::string &reason)> failed) {
    auto deck = at(index);
    const std::string_view label = Decks::label(index);
    const std::uint32_t rate = sample_rate_->load();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(deck->load_lock_);
        generation = ++deck->load_generation_;
    }
    loader(index).post([emitter = emitter_, deck, label, path = std::move(path), rate, generation,
                        failed = std::move(failed)] {
        auto current = [&] { return deck->load_generation_ == generation; };
        {
            std::lock_guard lock(deck->load_lock_);
            if (!current())
                return; // a load asked for later has the deck
        }
        // Declared outside the locked block so the error text is still there for `failed` after
        // the unlock.
        auto track = load_track_audio(path, rate);
        {
            std::lock_guard lock(deck->load_lock_);
            if (!current())
                return;
            if (track) {
                install_and_play(*deck, std::move(*track));
                emit_deck_state_changed(*emitter, *deck, label);
                return;
            }
        }
        // Told with the deck's lock let go: the scheduler writes its log row here.
        failed(track.error().message);
    });
}

// Takes a ticket but no load generation, so the track on the deck plays on and loads in progress
// stay valid.
void Decks::predecode(size_t index, std::string path, uint32_t rate) {
    auto deck = at(index);
    const std::string_view label = Decks::label(index);
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(deck->load_lock_);
        ticket = ++deck->predecode_ticket_;
        deck->predecode_path_ = path;
        deck->pre_decode_pending.store(true);
    }
    loader(index).post([emitter = emitter_, deck, label, path = std::move(path), rate, ticket] {
        {
            std::lock_guard lock(deck->load_lock_);
            if (deck->predecode_ticket_ != ticket)
                return; // a newer pre-decode was asked for before this one began
        }
        auto track = load_track_audio(path, rate);
        std::lock_guard lock(deck->load_lock_);
        if (deck->predecode_ticket_ != ticket)
            return; // the newer one owns the flag and the slot
        // Cleared whether or not the decode worked, so a later pre-decode does not take over this
        // wait.
        const auto awaited = std::exchange(deck->awaited_generation_, std::nullopt);
        if (!track) {
            // An ended deck waiting for this decode reports it as its advance's failure.
            if (awaited)
                log::error(kDecksLog, "[playlist] Next track load failed: {}",
                           track.error().message);
            else
                log::warn(kDecksLog, "[playlist] Pre-decode failed: {}", track.error().message);
            deck->pre_decode_pending.store(false);
            return;
        }
        // Logged before the flag drops: whoever waits on the flag finds the line written.
        log::info(kDecksLog, "[playlist] Pre-decoded: {}", path);
        if (!awaited) {
            // The slot is filled before the flag drops, so the two never both read empty while a
            // finished track is on its way.
            deck->set_pending(std::move(*track));
            deck->pre_decode_pending.store(false);
            return;
        }
        deck->pre_decode_pending.store(false);
        // If the track ended at generation 8 and a load then took 9, the decoded track is thrown
        // away here.
        if (*awaited != deck->load_generation_)
            return; // a load asked for while the deck waited has it now
        install_and_play(*deck, std::move(*track));
        emit_deck_state_changed(*emitter, *deck, label);
    });
}

// The caller must hold load_lock_. Raising the ticket makes a running decode drop its result; that
// job then leaves the flag alone, so the flag is lowered here.
void Decks::discard_predecode(DeckState &deck) {
    log::info(kDecksLog, "[playlist] Pre-decode dropped: {} is no longer next",
              deck.predecode_path_);
    ++deck.predecode_ticket_;
    deck.predecode_path_.clear();
    deck.pre_decode_pending.store(false);
    (void)deck.take_pending();
}

// `installed` means the next track is already playing, though no event has been sent; `awaited`
// means the running decode will install and announce it. On `nothing`, no pre-decode serves this
// path.
Decks::EndOfTrack Decks::take_predecoded(size_t index, std::string_view next_path) {
    DeckState &deck = *at(index);
    std::lock_guard load(deck.load_lock_);
    // The stored path counts only while a decode runs or a track waits; after a failed pre-decode
    // it still names the old entry.
    const bool pre_decoding = deck.pre_decode_pending.load() || deck.has_pending();
    if (pre_decoding && deck.predecode_path_ != next_path) {
        discard_predecode(deck);
        return EndOfTrack::nothing;
    }
    std::optional<LoadedTrack> ready = deck.take_pending();
    if (ready) {
        // Installed now, so it also supersedes any load or other pre-decode still on the lane.
        deck.pre_decode_pending.store(false);
        ++deck.predecode_ticket_;
        ++deck.load_generation_;
        deck.predecode_path_.clear();
        install_and_play(deck, std::move(*ready));
        return EndOfTrack::installed;
    }
    // Slot empty and flag down: there is no pre-decode to wait for.
    if (!deck.pre_decode_pending.load())
        return EndOfTrack::nothing;
    // Still decoding: that decode is the next track; the flag stays up until it lands.
    deck.awaited_generation_ = ++deck.load_generation_;
    return EndOfTrack::awaited;
}

// Returns true only when something was dropped. Without a next path, any pre-decode goes, running
// or finished.
bool Decks::drop_predecode_unless(size_t index, std::optional<std::string_view> next_path) {
    DeckState &deck = *at(index);
    std::lock_guard load(deck.load_lock_);
    // The deck has already ended and is counting on this decode, so it is kept even if the next
    // entry has changed.
    if (deck.awaited_generation_)
        return false;
    if (!deck.pre_decode_pending.load() && !deck.has_pending())
        return false;
    if (next_path && deck.predecode_path_ == *next_path)
        return false;
    discard_predecode(deck);
    return true;
}

} // namespace zorvi::audio
