/*
 * Connects MIDI to the studio in both directions. The command handlers pass port, mapping and
 * learn requests to the MIDI engine, while apply_midi_target carries the value of a mapped control
 * into the decks, mixer, microphones, soundboard or master DSP chain. Each handler looks the MIDI
 * engine up again and copes with its absence, so these commands still answer when there is none.
 * The table at the end binds the command names to the handlers.
 */
#include "app/commands/midi_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/deck_commands.hpp"
#include "app/commands/dsp_commands.hpp"
#include "app/frame.hpp"
#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/engine/decks.hpp"
#include "audio/engine/mixer.hpp"
#include "audio/input_slots/mic_channel.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "midi/engine/midi_engine.hpp"
#include "studio/audio_engine.hpp"
#include "studio/midi_service.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace zorvi::app::commands {
namespace {

// The cast gives null when the engine holds no MIDI object or one of another type, so callers must
// test the result before using it.
midi::MidiEngine *midi_of(studio::AudioEngine &e) {
    return dynamic_cast<midi::MidiEngine *>(e.midi.get());
}

// Looks up the parameter's own range, maps x into it and sets the result through the ordinary DSP
// command. A processor index past the end of the chain, or a key that yields no range, makes the
// call do nothing.
void sweep_dsp_param(studio::AudioEngine &e, const records::MidiDspParam &p, float x) {
    std::optional<audio::ParamRange> range;
    {
        // The lock covers the size check and the lookup together, so the index stays valid between
        // them. It is released before dsp_set_param runs, which keeps that call outside this lock.
        std::lock_guard lock(e.master_chain->mutex);
        const audio::DSPChain &chain = e.master_chain->chain;
        if (p.index < chain.size())
            range = chain.processor(p.index).param_range(p.key);
    }
    if (!range)
        return;
    (void)dsp_set_param(
        e, DspSetParamArgs{p.index, p.key,
                           midi_param_value(range->lo, range->hi, range->frequency, x)});
}

} // namespace

float midi_param_value(float lo, float hi, bool frequency, float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    // Exact ends, so a fader at either stop gives the range's own limits.
    if (x <= 0.0f)
        return lo;
    if (x >= 1.0f)
        return hi;
    // The frequency curve ignores lo and hi: x = 0.5 gives 20 × 1000^0.5, about 632. The linear
    // branch with -12..12 and x = 0.75 gives -12 + 0.75 × 24 = 6.
    const float v = frequency ? 20.0f * std::pow(1000.0f, x) : lo + x * (hi - lo);
    // Needed for frequency ranges narrower than 20..20000: with lo = 100, x = 0.1 computes about
    // 40 and comes back as 100. lo must not exceed hi, as std::clamp requires.
    return std::clamp(v, lo, hi);
}

// The trigger and transport kinds ignore x and act on each call, so the caller decides which
// control movements count as a press.
void apply_midi_target(studio::AudioEngine &e, const records::MidiTarget &target, float x) {
    using Kind = records::MidiTarget::Kind;
    switch (target.kind) {
    case Kind::PadTrigger:
        e.soundboard->trigger_pad(target.text);
        break;
    case Kind::DeckVolume:
        set_deck_volume(e, DeckVolumeArgs{target.text, x});
        break;
    case Kind::MasterVolume:
        set_master_volume(e, FiniteValueArg{x});
        break;
    case Kind::Crossfader:
        // The command sets position and curve together, so the current curve is read from the
        // mixer and passed back to leave it unchanged.
        set_crossfader(e, CrossfaderArgs{x, e.mixer->gains().crossfader_curve});
        break;
    case Kind::MicGain:
        // Stored straight into the slot's gain without scaling, so a control's 0..1 travel is the
        // gain itself.
        e.inputs[mic_slot_index(target.text)]->gain->store(x);
        break;
    case Kind::DspParam:
        sweep_dsp_param(e, target.dsp, x);
        break;
    case Kind::TransportPlay:
        play_deck(e, DeckArg{target.text});
        break;
    case Kind::TransportStop:
        stop_deck(e, DeckArg{target.text});
        break;
    }
}

// Works on the raw context and writes its own response, unlike the other handlers, because an
// engine reference could not express that there is no engine.
void list_midi_ports(CommandContext &ctx, Invocation &inv) {
    std::vector<std::string> names;
    if (ctx.engine)
        if (auto *m = midi_of(*ctx.engine))
            names = m->list_ports();
    respond_body(inv, records::json::to_json_string(names));
}

// Without a MIDI engine this reports success and opens nothing; otherwise the engine's own result
// is passed on.
Result<void> open_midi_port(studio::AudioEngine &e, const NameArg &a) {
    if (auto *m = midi_of(e))
        return m->open_port(a.name);
    return {};
}

void close_midi_port(studio::AudioEngine &e, const NameArg &a) {
    if (auto *m = midi_of(e))
        m->close_port(a.name);
}

std::vector<std::string> get_open_midi_ports(studio::AudioEngine &e) {
    auto *m = midi_of(e);
    return m ? m->open_ports() : std::vector<std::string>{};
}

std::vector<records::MidiMapping> get_midi_mappings(studio::AudioEngine &e) {
    auto *m = midi_of(e);
    return m ? m->mappings() : std::vector<records::MidiMapping>{};
}

// Without a MIDI engine the caller still gets a well-formed mapping with a fresh id, but it is not
// stored, so get_midi_mappings will not list it.
Result<records::MidiMapping> add_midi_mapping(studio::AudioEngine &e, const AddMidiMappingArgs &a) {
    auto *m = midi_of(e);
    if (!m)
        return records::MidiMapping::new_with_random_id(a.source, a.target);
    return m->add_mapping(a.source, a.target);
}

void remove_midi_mapping(studio::AudioEngine &e, const IdArg &a) {
    if (auto *m = midi_of(e))
        m->remove_mapping(a.id);
}

void start_midi_learn(studio::AudioEngine &e) {
    if (auto *m = midi_of(e))
        m->start_learn();
}

void stop_midi_learn(studio::AudioEngine &e) {
    if (auto *m = midi_of(e))
        m->stop_learn();
}

// The rows of the command set for this area (app/commands/command_table.hpp).
constexpr CommandEntry kMidiRows[] = {
    row("add_midi_mapping", Sync, &adapt<&add_midi_mapping>),
    row("close_midi_port", Sync, &adapt<&close_midi_port>),
    row("get_midi_mappings", Sync, &adapt<&get_midi_mappings>),
    row("get_open_midi_ports", Sync, &adapt<&get_open_midi_ports>),
    row("list_midi_ports", Sync, &list_midi_ports),
    row("open_midi_port", Sync, &adapt<&open_midi_port>),
    row("remove_midi_mapping", Sync, &adapt<&remove_midi_mapping>),
    row("start_midi_learn", Sync, &adapt<&start_midi_learn>),
    row("stop_midi_learn", Sync, &adapt<&stop_midi_learn>),
};

// The span points at a constant array with static lifetime, so it can be kept as long as the
// program runs.
std::span<const CommandEntry> midi_rows() noexcept {
    return kMidiRows;
}

} // namespace zorvi::app::commands
