/*
 * Describes the JSON arguments of the chain commands as small structs and declares the handlers
 * that take them. A struct's json_record pairs JSON keys with member pointers, so the camelCase
 * key of the page and the snake_case member may differ, as in `slotId` and slot_id. Marks such as
 * finite() on a field add a rule to the number it reads. Structs with a slot_id serve the input
 * slots, and those without it serve the master chain. A handler's parameter type selects its
 * struct, so the two have to change together.
 */
#pragma once
// The processing-chain commands: the master chain and the eight input slots' chains (the slot
// chosen by mic_slot_index of `slotId`).
#include "app/commands/adapter.hpp"
#include "app/commands/arg_records.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zorvi::studio {
// The declarations below use the engine only by reference, so this forward declaration is enough
// and the engine's header is not pulled in.
class AudioEngine;
}

namespace zorvi::app::commands {

// A command that reads no arguments and needs no engine.
struct NoArgs {
    // The field list is empty, so no key is bound to a member.
    static constexpr auto json_record() { return records::json::record<NoArgs>("NoArgs"); }
};

// Names one processor of the master chain by its position. The struct knows nothing of the chain's
// length, so range handling is left to the studio call.
struct DspIndexArg {
    // Fixed at 64 bits, so the JSON side does not depend on the platform's size_t.
    std::uint64_t index = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<DspIndexArg>("DspIndexArg",
                                      j::field("index", &DspIndexArg::index).usize());
    }
};

// Both positions are unsigned, so a negative one cannot be held. They are passed on as `from`,
// then `to`, and swapping them would still compile.
struct DspMoveArgs {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<DspMoveArgs>("DspMoveArgs", j::field("from", &DspMoveArgs::from).usize(),
                                      j::field("to", &DspMoveArgs::to).usize());
    }
};

// The value gets stored: not finite is refused.
struct DspSetParamArgs {
    std::uint64_t index = 0;
    // Names the parameter to set on the processor at `index`; it is passed to studio as text,
    // without a check here.
    std::string key;
    float value = 0.0f;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = DspSetParamArgs;
        // finite() is what enforces the refusal: 1e39 is a valid JSON number but lies above the
        // largest float, about 3.4e38, and would otherwise turn into infinity.
        return j::record<A>("DspSetParamArgs", j::field("index", &A::index).usize(),
                            j::field("key", &A::key), j::field("value", &A::value).finite());
    }
};

// Carries a whole configuration as a string inside the JSON arguments, so its quotes arrive
// escaped: {"json":"{\"a\":1}"} yields the text {"a":1}.
struct DspJsonArg {
    std::string json;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<DspJsonArg>("DspJsonArg", j::field("json", &DspJsonArg::json));
    }
};

// Holds the slot as text; the handler maps it to an index. close_mic takes this struct too, so a
// change here reaches beyond the chain commands.
struct SlotArg {
    std::string slot_id;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<SlotArg>("SlotArg", j::field("slotId", &SlotArg::slot_id));
    }
};

// Shared by set_mic_dsp_enabled and set_mic_monitor, so a renamed key would change both commands.
struct SlotEnabledArgs {
    std::string slot_id;
    bool enabled = false;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = SlotEnabledArgs;
        return j::record<A>("SlotEnabledArgs", j::field("slotId", &A::slot_id),
                            j::field("enabled", &A::enabled));
    }
};

// `id` is the processor to add and `slot_id` the slot whose chain receives it.
struct SlotProcessorArgs {
    std::string slot_id;
    std::string id;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = SlotProcessorArgs;
        return j::record<A>("SlotProcessorArgs", j::field("slotId", &A::slot_id),
                            j::field("id", &A::id));
    }
};

// The index counts within the chosen slot's own chain, so the same number means another processor
// in another slot.
struct SlotIndexArgs {
    std::string slot_id;
    std::uint64_t index = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = SlotIndexArgs;
        return j::record<A>("SlotIndexArgs", j::field("slotId", &A::slot_id),
                            j::field("index", &A::index).usize());
    }
};

// One slot_id covers both positions, so a processor can be moved within a slot's chain but not
// from one slot to another.
struct SlotMoveArgs {
    std::string slot_id;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = SlotMoveArgs;
        return j::record<A>("SlotMoveArgs", j::field("slotId", &A::slot_id),
                            j::field("from", &A::from).usize(), j::field("to", &A::to).usize());
    }
};

// The slot form of DspSetParamArgs, with the same finite() rule on `value`; the two should be kept
// alike.
struct SlotSetParamArgs {
    std::string slot_id;
    std::uint64_t index = 0;
    std::string key;
    float value = 0.0f;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = SlotSetParamArgs;
        return j::record<A>("SlotSetParamArgs", j::field("slotId", &A::slot_id),
                            j::field("index", &A::index).usize(), j::field("key", &A::key),
                            j::field("value", &A::value).finite());
    }
};

struct SlotPresetArgs {
    std::string slot_id;
    // Passed on as text; get_mic_dsp_presets lists the preset names.
    std::string preset_name;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = SlotPresetArgs;
        return j::record<A>("SlotPresetArgs", j::field("slotId", &A::slot_id),
                            j::field("presetName", &A::preset_name));
    }
};

// Carries the wanted state and not a toggle, so sending the same command twice asks for the same
// flag again.
struct DspBypassArgs {
    std::uint64_t index = 0;
    bool bypassed = false;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = DspBypassArgs;
        return j::record<A>("DspBypassArgs", j::field("index", &A::index).usize(),
                            j::field("bypassed", &A::bypassed));
    }
};

// Adds the slot to the fields of DspBypassArgs; `index` picks the one processor whose flag is set.
struct SlotBypassArgs {
    std::string slot_id;
    std::uint64_t index = 0;
    bool bypassed = false;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = SlotBypassArgs;
        return j::record<A>("SlotBypassArgs", j::field("slotId", &A::slot_id),
                            j::field("index", &A::index).usize(),
                            j::field("bypassed", &A::bypassed));
    }
};

// Kept apart from SlotEnabledArgs because its JSON key is `active`, not `enabled`.
struct SlotActiveArgs {
    std::string slot_id;
    bool active = false;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = SlotActiveArgs;
        return j::record<A>("SlotActiveArgs", j::field("slotId", &A::slot_id),
                            j::field("active", &A::active));
    }
};

// Master chain.
void set_dsp_enabled(studio::AudioEngine &e, const EnabledArg &a);
bool get_dsp_enabled(studio::AudioEngine &e);
JsonBody get_dsp_snapshot(studio::AudioEngine &e);
// Returns a Result so that a refused parameter reaches the caller, whereas move and remove below
// return nothing.
Result<void> dsp_set_param(studio::AudioEngine &e, const DspSetParamArgs &a);
void dsp_move_processor(studio::AudioEngine &e, const DspMoveArgs &a);
void dsp_remove_processor(studio::AudioEngine &e, const DspIndexArg &a);
Result<void> add_dsp_processor(studio::AudioEngine &e, const IdArg &a);
// On success the Result holds a string that studio supplies, not just an empty answer.
Result<std::string> load_dsp_config(studio::AudioEngine &e, const DspJsonArg &a);
Result<std::string> save_dsp_config(studio::AudioEngine &e);

// Input-slot chains.
JsonBody get_mic_dsp_snapshot(studio::AudioEngine &e, const SlotArg &a);
bool get_mic_dsp_enabled(studio::AudioEngine &e, const SlotArg &a);
void set_mic_dsp_enabled(studio::AudioEngine &e, const SlotEnabledArgs &a);
Result<void> add_mic_dsp_processor(studio::AudioEngine &e, const SlotProcessorArgs &a);
void mic_dsp_remove_processor(studio::AudioEngine &e, const SlotIndexArgs &a);
void mic_dsp_move_processor(studio::AudioEngine &e, const SlotMoveArgs &a);
Result<void> mic_dsp_set_param(studio::AudioEngine &e, const SlotSetParamArgs &a);
Result<void> load_mic_dsp_preset(studio::AudioEngine &e, const SlotPresetArgs &a);
// The parameter has no name because nothing in it is read; its type only tells the adapter what to
// decode.
std::vector<std::string> get_mic_dsp_presets(const NoArgs &);

// Bypass flags and the slot chains' switch: {"enabled":bool,"bypassed":[bool,...]}.
Result<void> set_dsp_bypass(studio::AudioEngine &e, const DspBypassArgs &a);
JsonBody get_dsp_bypass(studio::AudioEngine &e);
Result<void> set_mic_dsp_bypass(studio::AudioEngine &e, const SlotBypassArgs &a);
// Switches a slot's chain as a whole; the per-processor flags have their own command.
void set_mic_dsp_active(studio::AudioEngine &e, const SlotActiveArgs &a);
JsonBody get_mic_dsp_bypass(studio::AudioEngine &e, const SlotArg &a);

} // namespace zorvi::app::commands
