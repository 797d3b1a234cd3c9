#pragma once
// Audio devices, the monitor output, pre-fade listen and the meters.
#include "app/commands/adapter.hpp"
#include "app/commands/arg_records.hpp"

namespace zorvi::studio {
class AudioEngine;
}

namespace zorvi::app::commands {

struct DeviceIdArg {
    std::string device_id;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<DeviceIdArg>("DeviceIdArg", j::field("deviceId", &DeviceIdArg::device_id));
    }
};

struct SetPflArgs {
    std::string deck;
    bool enabled = false;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = SetPflArgs;
        return j::record<A>("SetPflArgs", j::field("deck", &A::deck),
                            j::field("enabled", &A::enabled));
    }
};

// Also `set_mon_device`: the monitor is the output device.
Result<void> select_output_device(studio::AudioEngine &e, const DeviceIdArg &a);
// The meter levels by their event writer.
JsonBody get_meter(studio::AudioEngine &e);

} // namespace zorvi::app::commands
