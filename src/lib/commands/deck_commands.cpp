/*
 * Turns the page's deck and mixer commands into calls on the audio engine. Play, pause, stop and
 * seek share one helper that finds the deck, changes it and emits its new state. Unload follows
 * the same path by hand because it must also hold the deck's load lock. The mixer setters limit
 * their input, write the shared gains under the mutex and persist the session after releasing it.
 */
#include "lib/commands/deck_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "audio/engine/deck_transport.hpp"
#include "lib/frame.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

namespace zorvi::lib::commands {

namespace {

// NaN is tested first because std::clamp would hand it back unchanged. So 1.7 gives 1, -0.2 gives
// 0 and NaN gives 0, with no error reported.
float unit_clamp(float v) {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// The transport commands: pick the deck, apply `op`, announce the result.
template <class Op> void transport(audio::AudioEngine &engine, std::string_view deck_text, Op op) {
    auto deck = engine.deck_for(deck_text);
    op(*deck);
    // Emitted after `op`, so the event describes the deck as the command left it.
    audio::emit_deck_state_changed(*engine.app_handle, *deck, audio::deck_label_for(deck_text));
}

} // namespace

void load_track(audio::AudioEngine &e, LoadTrackArgs a) {
    e.load_track(a.deck, std::move(a.path), a.auto_play);
}

void play_deck(audio::AudioEngine &e, const DeckArg &a) {
    transport(e, a.deck, [](audio::DeckState &d) { d.play(); });
}

void pause_deck(audio::AudioEngine &e, const DeckArg &a) {
    transport(e, a.deck, [](audio::DeckState &d) { d.pause(); });
}

void stop_deck(audio::AudioEngine &e, const DeckArg &a) {
    transport(e, a.deck, [](audio::DeckState &d) { d.stop(); });
}

void seek_deck(audio::AudioEngine &e, const SeekDeckArgs &a) {
    // NaN and negatives seek to the start.
    double secs = a.position_secs > 0.0 ? a.position_secs : 0.0;
    transport(e, a.deck, [secs](audio::DeckState &d) { d.seek_seconds(secs); });
}

void unload_deck(audio::AudioEngine &e, const DeckArg &a) {
    auto deck = e.deck_for(a.deck);
    // A load still decoding is superseded, or it would land on the deck just emptied.
    std::lock_guard lock(deck->load_lock);
    // The lock is held until the event is out, so no other holder of `load_lock` can get between
    // the unload and its announcement.
    ++deck->load_generation;
    deck->unload();
    audio::emit_deck_state_changed(*e.app_handle, *deck, audio::deck_label_for(a.deck));
}

void set_master_volume(audio::AudioEngine &e, const FiniteValueArg &a) {
    {
        std::lock_guard lock(e.gains->mutex);
        e.gains->master_gain = unit_clamp(a.value);
    }
    // Outside the mixer lock: the session writer takes it again.
    e.persist_session_state();
}

void set_deck_volume(audio::AudioEngine &e, const DeckVolumeArgs &a) {
    {
        std::lock_guard lock(e.gains->mutex);
        (deck_of(a.deck) == Deck::A ? e.gains->deck_a_gain : e.gains->deck_b_gain) =
            unit_clamp(a.value);
    }
    e.persist_session_state();
}

void set_crossfader(audio::AudioEngine &e, const CrossfaderArgs &a) {
    {
        // Position and curve change under one lock, so a reader holding the mutex cannot see the
        // new position with the old curve.
        std::lock_guard lock(e.gains->mutex);
        e.gains->crossfader = unit_clamp(a.position);
        e.gains->crossfader_curve = a.curve;
    }
    e.persist_session_state();
}

Result<void> preview_segue(audio::AudioEngine &, const PreviewSegueArgs &) {
    return fail("Segue preview not yet fully implemented");
}

} // namespace zorvi::lib::commands
