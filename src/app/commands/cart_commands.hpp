/*
 * Holds the arguments of the cart wall's commands, from a single pad or bank id to a whole pad
 * record. Each json_record maps the page's keys to members, and the records that carry a file path
 * add a check() for the path rule. Several commands share one record, so a changed key or rule
 * reaches all of them.
 */
#pragma once
// The cart wall: argument records and the commands that do more than call the wall.
#include "app/commands/arg_records.hpp"
#include "records/slot_pad_records.hpp"

#include <cstdint>
#include <string>

namespace zorvi::studio {
// A forward declaration is enough, since the engine is only taken by reference here; users of this
// header need not include the engine's.
class AudioEngine;
}

namespace zorvi::app::commands {

// Shared by delete_cart_pad, stop_pad and trigger_pad.
struct PadIdArg {
    std::string pad_id;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<PadIdArg>("PadIdArg", j::field("padId", &PadIdArg::pad_id));
    }
};

struct PadLoopArgs {
    std::string pad_id;
    bool looping = false;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = PadLoopArgs;
        // padId comes first, so a body that lacks both keys is answered with the failure for
        // padId, not for looping.
        return j::record<A>("PadLoopArgs", j::field("padId", &A::pad_id),
                            j::field("looping", &A::looping));
    }
};

struct PadVolumeArgs {
    std::string pad_id;
    float value = 0.0f;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = PadVolumeArgs;
        return j::record<A>("PadVolumeArgs", j::field("padId", &A::pad_id),
                            j::field("value", &A::value));
    }
};

// The level of the whole soundboard; the level of one pad travels in PadVolumeArgs.
struct GainArg {
    float gain = 0.0f;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<GainArg>("GainArg", j::field("gain", &GainArg::gain));
    }
};

// Serves both fade directions. The record does not say which one is meant; the command name
// decides.
struct PadFadeArgs {
    std::string pad_id;
    std::uint32_t ms = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = PadFadeArgs;
        return j::record<A>("PadFadeArgs", j::field("padId", &A::pad_id), j::field("ms", &A::ms));
    }
};

// Shared by the commands that delete a bank, switch to it or read its pads.
struct BankIdArg {
    std::string bank_id;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<BankIdArg>("BankIdArg", j::field("bankId", &BankIdArg::bank_id));
    }
};

struct BankNameArg {
    std::string name;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<BankNameArg>("BankNameArg", j::field("name", &BankNameArg::name));
    }
};

struct ManifestPathArg {
    std::string manifest_path;
    // A manifest path such as "/carts/../main.json" is refused for its ".." component, and
    // "main.json" for not being absolute.
    Result<void> check() const { return check_path(manifest_path); }
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<ManifestPathArg>(
            "ManifestPathArg", j::field("manifestPath", &ManifestPathArg::manifest_path));
    }
};

// An empty file path is left to the wall (it fails to decode).
struct CartPadArg {
    // The same record serves create_cart_pad and update_cart_pad, so check() has to suit both.
    records::DbCartPad pad;
    Result<void> check() const {
        // Without this exception a pad with an empty path would be answered with the path rule's
        // error and never reach the wall. A relative path such as "horn.wav" is not empty and
        // still goes through the rule.
        if (pad.file_path.empty())
            return {};
        return check_path(pad.file_path);
    }
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<CartPadArg>("CartPadArg", j::field("pad", &CartPadArg::pad));
    }
};

// The shipped sounds' folder as text.
Result<std::string> get_sounds_dir(studio::AudioEngine &e);

} // namespace zorvi::app::commands
