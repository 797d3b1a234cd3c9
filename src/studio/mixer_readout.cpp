/*
 * Gathers the mixer's levers, cue flags and open input slots into one plain record; the values are
 * loaded one after another, so a lever moved meanwhile may show in some fields only.
 */
#include "studio/mixer_readout.hpp"

#include "audio/engine/mixer.hpp"
#include "audio/input_slots/mic_channel.hpp"
#include "audio/pfl/pfl_state.hpp"
#include "studio/audio_engine.hpp"

#include <fmt/format.h>

namespace zorvi::studio {

records::MixerState read_mixer_state(const AudioEngine &e) {
    const audio::GainSettings g = e.mixer->gains();
    records::MixerState s;
    s.master_volume = g.master_gain;
    s.deck_a_volume = g.deck_a_gain;
    s.deck_b_volume = g.deck_b_gain;
    s.crossfader = g.crossfader;
    s.crossfader_curve = g.crossfader_curve;
    s.mon_enabled = !e.mixer->monitor_muted();
    s.pfl_a = e.pfl->deck_a_flag.load();
    s.pfl_b = e.pfl->deck_b_flag.load();
    for (std::size_t i = 0; i < e.inputs.size(); ++i) {
        const audio::MicChannel &in = *e.inputs[i];
        // Skipping closed slots means a list position is no slot number: with slots 0 and 2 open,
        // the ids are mic1 and mic3.
        if (!in.active->load())
            continue;
        s.inputs.push_back(
            {fmt::format("mic{}", i + 1), in.muted->load(), in.gain->load(), in.monitor->load()});
    }
    return s;
}

} // namespace zorvi::studio
