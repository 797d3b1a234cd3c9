#pragma once
// Device descriptions for the user interface and lookups by name. Asked afresh on every call.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_host/audio_host.hpp"

namespace zorvi::audio {

enum class AudioDeviceKind { Output, Input };

inline std::string_view audio_device_kind_name(AudioDeviceKind kind) {
    return kind == AudioDeviceKind::Output ? "Output" : "Input";
}

struct AudioDeviceInfo {
    std::string id;
    std::string name;
    bool is_default = false;
    std::vector<uint32_t> supported_sample_rates;
    uint32_t max_channels = 0;
    AudioDeviceKind kind = AudioDeviceKind::Output;
    bool is_virtual = false;
    bool operator==(const AudioDeviceInfo &) const = default;
};

bool is_virtual_device_name(std::string_view name);

// Absent when the name cannot be read.
std::optional<AudioDeviceInfo>
collect_input_device_infos(const platform::audio_host::Device &device,
                           const std::optional<std::string> &default_name);
// Absent when the name cannot be read, or with neither ranges nor a default configuration.
std::optional<AudioDeviceInfo>
collect_output_device_infos(const platform::audio_host::Device &device,
                            const std::optional<std::string> &default_name);

std::vector<AudioDeviceInfo> enumerate_input_devices(platform::audio_host::Host &host);
std::vector<AudioDeviceInfo> enumerate_output_devices(platform::audio_host::Host &host);
// Outputs first, then inputs.
std::vector<AudioDeviceInfo> enumerate_audio_devices(platform::audio_host::Host &host);

// First device with at least one supported configuration of that direction whose name equals
// `name` byte for byte.
std::shared_ptr<platform::audio_host::Device> find_input_device(platform::audio_host::Host &host,
                                                                std::string_view name);
std::shared_ptr<platform::audio_host::Device> find_output_device(platform::audio_host::Host &host,
                                                                 std::string_view name);

} // namespace zorvi::audio
