#pragma once
// The MIDI control surface: ports, mappings, learn mode, and what a mapping does to the studio.
#include "app/commands/broadcast_commands.hpp"
#include "app/dispatch.hpp"
#include "records/midi_records.hpp"

#include <string>
#include <vector>

namespace zorvi::studio {
class AudioEngine;
}

namespace zorvi::app::commands {

struct AddMidiMappingArgs {
    records::MidiSource source;
    records::MidiTarget target;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = AddMidiMappingArgs;
        return j::record<A>("AddMidiMappingArgs", j::field("source", &A::source),
                            j::field("target", &A::target));
    }
};

// Answers without the engine, so it never fails: [] when there is none.
void list_midi_ports(CommandContext &ctx, Invocation &inv);
Result<void> open_midi_port(studio::AudioEngine &e, const NameArg &a);
void close_midi_port(studio::AudioEngine &e, const NameArg &a);
std::vector<std::string> get_open_midi_ports(studio::AudioEngine &e);
std::vector<records::MidiMapping> get_midi_mappings(studio::AudioEngine &e);
Result<records::MidiMapping> add_midi_mapping(studio::AudioEngine &e, const AddMidiMappingArgs &a);
void remove_midi_mapping(studio::AudioEngine &e, const IdArg &a);
void start_midi_learn(studio::AudioEngine &e);
void stop_midi_learn(studio::AudioEngine &e);

// Drives a mapping's target as its command does; x is 0..1 (1 for the triggers). A dsp_param
// sweeps the master chain parameter's range (a frequency as 20 × 1000^x).
void apply_midi_target(studio::AudioEngine &e, const records::MidiTarget &target, float x);

// The value x gives within lo..hi; frequencies sweep logarithmically from 20 Hz.
float midi_param_value(float lo, float hi, bool frequency, float x);

} // namespace zorvi::app::commands
