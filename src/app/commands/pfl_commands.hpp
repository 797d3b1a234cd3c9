/*
 * Declares the cue and talkback handlers and the small argument records they take. Each record
 * describes itself to the JSON layer through json_record(), which ties a member to its key in the
 * request.
 */
#pragma once
// Pre-fade listen and talkback: the cue stream's device and levels, the talkback input.
#include "app/commands/arg_records.hpp"
#include "app/commands/device_commands.hpp"

namespace zorvi::studio {
// A forward declaration is enough because the handlers take the engine by reference.
class AudioEngine;
}

namespace zorvi::app::commands {

// A level kept in memory only (clamped to 0..2 by the command).
struct LevelArg {
    float value = 0.0f;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<LevelArg>("LevelArg", j::field("value", &LevelArg::value));
    }
};

struct DeviceNameArg {
    std::string device_name;
    static constexpr auto json_record() {
        namespace j = records::json;
        // The key is camelCase while the member is snake_case; clients depend on the key, so the
        // member can be renamed freely but the key cannot.
        return j::record<DeviceNameArg>("DeviceNameArg",
                                        j::field("deviceName", &DeviceNameArg::device_name));
    }
};

struct ActiveArg {
    bool active = false;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<ActiveArg>("ActiveArg", j::field("active", &ActiveArg::active));
    }
};

Result<void> select_pfl_device(studio::AudioEngine &e, const DeviceIdArg &a);
void set_pfl_volume(studio::AudioEngine &e, const LevelArg &a);
void set_pfl_split_cue(studio::AudioEngine &e, const EnabledArg &a);
Result<void> open_talkback(studio::AudioEngine &e, const DeviceNameArg &a);
void close_talkback(studio::AudioEngine &e);
// Only switches the flag; it neither opens nor closes the input.
void set_talkback_active(studio::AudioEngine &e, const ActiveArg &a);
void set_talkback_gain(studio::AudioEngine &e, const LevelArg &a);

} // namespace zorvi::app::commands
