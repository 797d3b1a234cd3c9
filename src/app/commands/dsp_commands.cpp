/*
 * Answers the processing-chain commands by handing the fields of decoded argument records to the
 * functions in studio, which do the work on the chains. The master-chain handlers pass the engine
 * and fields straight on, while the slot handlers first turn the `slotId` text into a slot index
 * with mic_slot_index. Snapshots and bypass states come back as structs and are written as JSON
 * text here; the other answers return as plain values or a Result. The table near the end ties
 * command names to handlers through adapt, and dsp_rows hands that table out.
 */
#include "app/commands/dsp_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "app/frame.hpp"
#include "app/results.hpp"
#include "audio/dsp/chain/dsp_presets.hpp"
#include "studio/audio_engine.hpp"
#include "studio/dsp_ops.hpp"

namespace zorvi::app::commands {

namespace {

// Shared by the master and the slot snapshot, so both answers have the same JSON shape. The writer
// is moved into finish(), so it must not be used after that.
JsonBody snapshot_body(const audio::DspChainSnapshot &snapshot) {
    records::json::JsonWriter w;
    write_dsp_snapshot(w, snapshot);
    return JsonBody{std::move(w).finish()};
}

// Writes the object piece by piece, so the braces and commas have to balance by hand. An enabled
// chain with three flags, the second one set, gives
// {"enabled":true,"bypassed":[false,true,false]}, and an empty list gives "bypassed":[].
JsonBody bypass_body(const studio::ChainBypass &b) {
    records::json::JsonWriter w;
    w.raw("{\"enabled\":");
    w.boolean(b.enabled);
    w.raw(",\"bypassed\":[");
    for (std::size_t i = 0; i < b.bypassed.size(); ++i) {
        // The comma goes in front of an element, not after it, so no comma is left before the
        // closing bracket.
        if (i)
            w.raw(',');
        w.boolean(b.bypassed[i]);
    }
    w.raw("]}");
    return JsonBody{std::move(w).finish()};
}

} // namespace

void set_dsp_enabled(studio::AudioEngine &e, const EnabledArg &a) {
    studio::set_dsp_enabled(e, a.enabled);
}

bool get_dsp_enabled(studio::AudioEngine &e) {
    return studio::get_dsp_enabled(e);
}

JsonBody get_dsp_snapshot(studio::AudioEngine &e) {
    return snapshot_body(studio::get_dsp_snapshot(e));
}

// The Result from studio is returned unchanged, so a failure there becomes the failure of the
// command.
Result<void> dsp_set_param(studio::AudioEngine &e, const DspSetParamArgs &a) {
    return studio::dsp_set_param(e, a.index, a.key, a.value);
}

// Gives no result, so the answer does not tell the caller how the move went; a new snapshot shows
// the order.
void dsp_move_processor(studio::AudioEngine &e, const DspMoveArgs &a) {
    studio::dsp_move_processor(e, a.from, a.to);
}

void dsp_remove_processor(studio::AudioEngine &e, const DspIndexArg &a) {
    studio::dsp_remove_processor(e, a.index);
}

Result<void> add_dsp_processor(studio::AudioEngine &e, const IdArg &a) {
    return studio::add_dsp_processor(e, a.id);
}

// The configuration is passed on as text and is not parsed here, so a malformed one has to be
// reported through the returned Result.
Result<std::string> load_dsp_config(studio::AudioEngine &e, const DspJsonArg &a) {
    return studio::load_dsp_config(e, a.json);
}

Result<std::string> save_dsp_config(studio::AudioEngine &e) {
    return studio::save_dsp_config(e);
}

// The slot id is mapped anew on each call and nothing is kept between calls; the other slot
// handlers work the same way.
JsonBody get_mic_dsp_snapshot(studio::AudioEngine &e, const SlotArg &a) {
    return snapshot_body(studio::get_mic_dsp_snapshot(e, mic_slot_index(a.slot_id)));
}

bool get_mic_dsp_enabled(studio::AudioEngine &e, const SlotArg &a) {
    return studio::get_mic_dsp_enabled(e, mic_slot_index(a.slot_id));
}

void set_mic_dsp_enabled(studio::AudioEngine &e, const SlotEnabledArgs &a) {
    studio::set_mic_dsp_enabled(e, mic_slot_index(a.slot_id), a.enabled);
}

// `slot_id` picks the chain and `id` the processor to add. Both are strings, so the compiler would
// not notice them being swapped.
Result<void> add_mic_dsp_processor(studio::AudioEngine &e, const SlotProcessorArgs &a) {
    return studio::add_mic_dsp_processor(e, mic_slot_index(a.slot_id), a.id);
}

void mic_dsp_remove_processor(studio::AudioEngine &e, const SlotIndexArgs &a) {
    studio::mic_dsp_remove_processor(e, mic_slot_index(a.slot_id), a.index);
}

void mic_dsp_move_processor(studio::AudioEngine &e, const SlotMoveArgs &a) {
    studio::mic_dsp_move_processor(e, mic_slot_index(a.slot_id), a.from, a.to);
}

Result<void> mic_dsp_set_param(studio::AudioEngine &e, const SlotSetParamArgs &a) {
    return studio::mic_dsp_set_param(e, mic_slot_index(a.slot_id), a.index, a.key, a.value);
}

Result<void> load_mic_dsp_preset(studio::AudioEngine &e, const SlotPresetArgs &a) {
    return studio::load_mic_dsp_preset(e, mic_slot_index(a.slot_id), a.preset_name);
}

// The names come from a list in the audio code, not from the engine, which is why no engine is
// passed. The iterator pair copies them into strings that the answer owns.
std::vector<std::string> get_mic_dsp_presets(const NoArgs &) {
    return {audio::kMicDspPresetNames.begin(), audio::kMicDspPresetNames.end()};
}

Result<void> set_dsp_bypass(studio::AudioEngine &e, const DspBypassArgs &a) {
    return studio::set_dsp_bypass(e, a.index, a.bypassed);
}

JsonBody get_dsp_bypass(studio::AudioEngine &e) {
    return bypass_body(studio::get_dsp_bypass(e));
}

Result<void> set_mic_dsp_bypass(studio::AudioEngine &e, const SlotBypassArgs &a) {
    return studio::set_mic_dsp_bypass(e, mic_slot_index(a.slot_id), a.index, a.bypassed);
}

// Acts on the slot as a whole and takes no processor index, unlike set_mic_dsp_bypass, which sets
// the flag of one processor.
void set_mic_dsp_active(studio::AudioEngine &e, const SlotActiveArgs &a) {
    studio::set_mic_dsp_active(e, mic_slot_index(a.slot_id), a.active);
}

JsonBody get_mic_dsp_bypass(studio::AudioEngine &e, const SlotArg &a) {
    return bypass_body(studio::get_mic_dsp_bypass(e, mic_slot_index(a.slot_id)));
}

// The rows of the command set for this area (app/commands/command_table.hpp).
constexpr CommandEntry kDspRows[] = {
    row("add_dsp_processor", Sync, &adapt<&add_dsp_processor>),
    row("add_mic_dsp_processor", Sync, &adapt<&add_mic_dsp_processor>),
    row("dsp_move_processor", Sync, &adapt<&dsp_move_processor>),
    row("dsp_remove_processor", Sync, &adapt<&dsp_remove_processor>),
    row("dsp_set_param", Sync, &adapt<&dsp_set_param>),
    row("get_dsp_enabled", Sync, &adapt<&get_dsp_enabled>),
    row("get_dsp_snapshot", Sync, &adapt<&get_dsp_snapshot>),
    row("get_mic_dsp_enabled", Sync, &adapt<&get_mic_dsp_enabled>),
    row("get_mic_dsp_presets", Sync, &adapt<&get_mic_dsp_presets>),
    row("get_mic_dsp_snapshot", Sync, &adapt<&get_mic_dsp_snapshot>),
    row("load_dsp_config", Sync, &adapt<&load_dsp_config>),
    row("load_mic_dsp_preset", Sync, &adapt<&load_mic_dsp_preset>),
    row("mic_dsp_move_processor", Sync, &adapt<&mic_dsp_move_processor>),
    row("mic_dsp_remove_processor", Sync, &adapt<&mic_dsp_remove_processor>),
    row("mic_dsp_set_param", Sync, &adapt<&mic_dsp_set_param>),
    row("save_dsp_config", Sync, &adapt<&save_dsp_config>),
    row("set_dsp_enabled", Sync, &adapt<&set_dsp_enabled>),
    row("set_mic_dsp_enabled", Sync, &adapt<&set_mic_dsp_enabled>),
    row("get_dsp_bypass", Sync, &adapt<&get_dsp_bypass>),
    row("get_mic_dsp_bypass", Sync, &adapt<&get_mic_dsp_bypass>),
    row("set_dsp_bypass", Sync, &adapt<&set_dsp_bypass>),
    row("set_mic_dsp_active", Sync, &adapt<&set_mic_dsp_active>),
    row("set_mic_dsp_bypass", Sync, &adapt<&set_mic_dsp_bypass>),
};

// The span points into a constexpr array with static storage, so it stays valid while the program
// runs and the caller frees nothing. A new handler needs its own row in that array to be listed
// here.
std::span<const CommandEntry> dsp_rows() noexcept {
    return kDspRows;
}

} // namespace zorvi::app::commands
