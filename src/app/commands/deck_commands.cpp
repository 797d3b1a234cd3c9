/*
 * Carries out the page's deck transport and mixer commands. Transport handlers pass the deck's
 * name on to the decks. The volume and crossfader handlers bring the value into 0..1, set the
 * mixer and then have the engine persist the session state. Every row is Sync, so these commands
 * run on the command thread; the row for get_meter uses a handler from the device commands.
 */
#include "app/commands/deck_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/device_commands.hpp"
#include "app/frame.hpp"
#include "app/results.hpp"
#include "audio/engine/decks.hpp"
#include "audio/engine/mixer.hpp"
#include "studio/audio_engine.hpp"
#include "studio/mixer_readout.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace zorvi::app::commands {

namespace {

// Brings a lever value into 0..1: 1.7 becomes 1.0 and -0.2 becomes 0.0. NaN needs its own branch
// because its comparisons are all false, so std::clamp would hand it back unchanged.
float unit_clamp(float v) {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

auto get_audio_performance_metrics(studio::AudioEngine &e) {
    return AudioPerformanceMetrics::of(e.performance());
}

} // namespace

// Takes the record by value so that the path can be moved on; the deck's name is passed as it was
// read.
void load_track(studio::AudioEngine &e, LoadTrackArgs a) {
    e.decks->load_track(a.deck, std::move(a.path), a.auto_play);
}

void play_deck(studio::AudioEngine &e, const DeckArg &a) {
    e.decks->play(a.deck);
}

void pause_deck(studio::AudioEngine &e, const DeckArg &a) {
    e.decks->pause(a.deck);
}

void stop_deck(studio::AudioEngine &e, const DeckArg &a) {
    e.decks->stop(a.deck);
}

// The test has to be "greater than zero": NaN compares false and so falls to 0.0. For example,
// 12.5 stays 12.5 and -3 becomes 0.0. No upper limit is applied here.
void seek_deck(studio::AudioEngine &e, const SeekDeckArgs &a) {
    // NaN and negatives seek to the start.
    e.decks->seek(a.deck, a.position_secs > 0.0 ? a.position_secs : 0.0);
}

void unload_deck(studio::AudioEngine &e, const DeckArg &a) {
    e.decks->unload(a.deck);
}

// FiniteValueArg marks its value as finite, so the clamp here mainly deals with finite values
// outside the range, such as 1.2.
void set_master_volume(studio::AudioEngine &e, const FiniteValueArg &a) {
    e.mixer->set_master_gain(unit_clamp(a.value));
    // Comes after the mixer call, so that the new level is already set when the state is
    // persisted. The other two levers keep the same order.
    e.persist_session_state();
}

void set_deck_volume(studio::AudioEngine &e, const DeckVolumeArgs &a) {
    // Only Deck::A selects the first gain; any other answer of deck_of goes to deck B.
    e.mixer->set_deck_gain(deck_of(a.deck) == Deck::A ? audio::Mixer::kDeckA : audio::Mixer::kDeckB,
                           unit_clamp(a.value));
    e.persist_session_state();
}

void set_crossfader(studio::AudioEngine &e, const CrossfaderArgs &a) {
    // Only the position is clamped. The curve is a selector, not a level, and goes to the mixer as
    // read.
    e.mixer->set_crossfader(unit_clamp(a.position), a.curve);
    e.persist_session_state();
}

records::MixerState get_mixer_state(studio::AudioEngine &e) {
    return studio::read_mixer_state(e);
}

Result<void> preview_segue(studio::AudioEngine &, const PreviewSegueArgs &) {
    return fail("Segue preview not yet fully implemented");
}

// The rows of the command set for this area (app/commands/command_table.hpp).
constexpr CommandEntry kDeckRows[] = {
    row("get_audio_performance_metrics", Sync, &adapt<&get_audio_performance_metrics>),
    row("get_meter", Sync, &adapt<&get_meter>),
    row("get_mixer_state", Sync, &adapt<&get_mixer_state>),
    row("load_track", Sync, &adapt<&load_track>),
    row("pause_deck", Sync, &adapt<&pause_deck>),
    row("play_deck", Sync, &adapt<&play_deck>),
    row("preview_segue", Sync, &adapt<&preview_segue>),
    row("seek_deck", Sync, &adapt<&seek_deck>),
    row("set_crossfader", Sync, &adapt<&set_crossfader>),
    row("set_deck_volume", Sync, &adapt<&set_deck_volume>),
    row("set_master_volume", Sync, &adapt<&set_master_volume>),
    row("stop_deck", Sync, &adapt<&stop_deck>),
    row("unload_deck", Sync, &adapt<&unload_deck>),
};

// Returns a view of a constant array with static storage, so it can be kept for as long as the
// program runs.
std::span<const CommandEntry> deck_rows() noexcept {
    return kDeckRows;
}

} // namespace zorvi::app::commands
