#pragma once
// The local device output as a kind: the device name it reads from its profile entry, the
// engine's rate and audio host.
#include "audio/broadcast_pipeline/kinds.hpp"
#include "audio/outputs/local_device/local_device_output.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::audio {

struct LocalDeviceFields {
    std::optional<std::string> device_name;

    static constexpr auto json_record() {
        namespace j = records::json;
        using F = LocalDeviceFields;
        return j::record<F>("struct LocalDeviceFields", j::field("device_name", &F::device_name));
    }
};

struct LocalDeviceSettings {
    std::shared_ptr<platform::audio_host::Host> host;
    std::optional<std::string> device_name; // none: the default output device
    uint32_t sample_rate = 48000;
};

struct LocalDeviceKind {
    using Fields = LocalDeviceFields;
    static constexpr std::array<std::string_view, 0> secrets{};

    static LocalDeviceSettings read(const LocalDeviceFields &f, const OutputContext &ctx);
    static std::unique_ptr<BroadcastOutput> make(LocalDeviceSettings s);
};

} // namespace zorvi::audio
