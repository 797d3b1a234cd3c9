#pragma once
// Editing the master chain and the eight input-slot chains for the commands, storing them
// after each edit, and bringing them back at start-up and writing them at close.
//
// Any thread but an audio thread. Each operation holds one chain's lock for its edit only;
// processors are made, readied and destroyed off the audio thread, which runs the published
// copies (dsp_chain.hpp). Storing takes the chain's store lock, then the chain's lock just to
// read it, and hands the text to the settings writer after letting the chain go, so nothing
// waits for the station database while holding a chain. Without a station database every edit
// still works in memory.
#include "audio/dsp/chain/dsp_chain.hpp"
#include "platform/error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::db {
class StationStore;
}

namespace zorvi::studio {
using audio::DspChainSnapshot;

class AudioEngine;

// ---- master chain ----
// Stored on success.
Result<void> dsp_set_param(AudioEngine &engine, uint64_t index, const std::string &key,
                           float value);
// "DSP effect '{}' not found in registry"; stored on success.
Result<void> add_dsp_processor(AudioEngine &engine, std::string_view id);
// Moves one processor, the others keep their order; stored only when both indexes are valid.
void dsp_move_processor(AudioEngine &engine, uint64_t from, uint64_t to);
// Stored also after an index past the end.
void dsp_remove_processor(AudioEngine &engine, uint64_t index);
// Rebuilds the chain from a text; answers the warnings joined with "; " (empty without any).
// "DSP config parse error: {}" leaves the chain. Not stored: the flush or the next stored edit
// writes it.
Result<std::string> load_dsp_config(AudioEngine &engine, std::string_view json);
// Pretty, two-space indentation.
Result<std::string> save_dsp_config(AudioEngine &engine);
// Memory only, but the chain is stored all the same (the stored form has no flag).
void set_dsp_enabled(AudioEngine &engine, bool enabled);
bool get_dsp_enabled(AudioEngine &engine);
DspChainSnapshot get_dsp_snapshot(AudioEngine &engine);

// A chain's switch and its processors' bypass flags, in chain order. Neither is stored.
struct ChainBypass {
    bool enabled = true;
    std::vector<bool> bypassed;
};
// "DSPChain: no processor at index {}".
Result<void> set_dsp_bypass(AudioEngine &engine, uint64_t index, bool bypassed);
ChainBypass get_dsp_bypass(AudioEngine &engine);

// ---- input-slot chains (slot 0..7) ----
Result<void> mic_dsp_set_param(AudioEngine &engine, size_t slot, uint64_t index,
                               const std::string &key, float value);
// "Unknown DSP processor: {}". Readied at the engine rate and 2 channels, then at the chain's
// own format when it has one.
Result<void> add_mic_dsp_processor(AudioEngine &engine, size_t slot, std::string_view id);
// Exchanges the two and stores; a position at or past the length changes and stores nothing.
void mic_dsp_move_processor(AudioEngine &engine, size_t slot, uint64_t from, uint64_t to);
// Stored also after an index past the end.
void mic_dsp_remove_processor(AudioEngine &engine, size_t slot, uint64_t index);
// "Unknown preset: {}", "Preset JSON error: {}", or the apply warnings (the chain keeps what was
// built, unstored). Without warnings the chain is readied at the engine rate and stored.
Result<void> load_mic_dsp_preset(AudioEngine &engine, size_t slot, std::string_view name);
DspChainSnapshot get_mic_dsp_snapshot(AudioEngine &engine, size_t slot);
// A slot chain counts as on while it is switched on and holds a processor.
bool get_mic_dsp_enabled(AudioEngine &engine, size_t slot);
Result<void> set_mic_dsp_bypass(AudioEngine &engine, size_t slot, uint64_t index, bool bypassed);
// Switches the slot's chain on or off; its processors stay (unlike set_mic_dsp_enabled false).
void set_mic_dsp_active(AudioEngine &engine, size_t slot, bool active);
ChainBypass get_mic_dsp_bypass(AudioEngine &engine, size_t slot);
// false empties the chain and stores it; true does nothing.
void set_mic_dsp_enabled(AudioEngine &engine, size_t slot, bool enabled);

// ---- storing ----
// The chain's compact stored form handed to the settings writer under "dsp_master" or
// "dsp_mic_{slot}"; nothing without a station database. Failures are the writer's to log.
void persist_master_dsp(AudioEngine &engine);
void persist_mic_dsp(AudioEngine &engine, size_t slot);

// ---- start-up and close ----
// "dsp_master" and "dsp_mic_0" .. "dsp_mic_7", each applied and readied at the engine rate and
// 2 channels; a missing or unreadable text leaves its chain without a log.
void restore_dsp_chains(AudioEngine &engine, const db::StationStore &store);
// Writes all nine keys now; false when a write failed (the store logged it).
bool flush_dsp_chains(AudioEngine &engine, const db::StationStore &store);

} // namespace zorvi::studio
