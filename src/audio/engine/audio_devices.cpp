/*
 * Turns what the audio host reports into device descriptions and finds devices by name. A listing
 * reads the default device's name once, then passes each device to the collector for its
 * direction, which fills in rates and channels through describe_ranges and marks loopback-style
 * devices by their names. Failed queries are not passed on as errors: an unreadable name drops the
 * device, and unreadable ranges are replaced by fallback values.
 */
#include "audio/engine/audio_devices.hpp"

#include "platform/text/ascii_case.hpp"

#include <algorithm>
#include <set>

namespace zorvi::audio {

namespace ah = platform::audio_host;

namespace {

constexpr uint32_t kInputRates[] = {44100, 48000, 88200, 96000};
constexpr uint32_t kOutputRates[] = {44100, 48000, 88200, 96000, 192000};

std::optional<std::string> default_name(std::shared_ptr<ah::Device> device) {
    if (!device)
        return std::nullopt;
    auto name = device->name();
    if (!name)
        return std::nullopt;
    return *name;
}

// Keeps each rate in `rates` that at least one range covers, both ends included: a range of 44100
// to 50000 gives 44100 and 48000. The set removes duplicates from overlapping ranges and leaves
// the list in ascending order. The channel count is the largest of any range.
template <size_t N>
void describe_ranges(const ah::Device &device, ah::Direction direction, const uint32_t (&rates)[N],
                     uint32_t fallback_channels, AudioDeviceInfo &info) {
    std::set<uint32_t> found;
    uint32_t channels = 0;
    auto ranges = device.supported_configs(direction);
    if (ranges) {
        for (const auto &r : *ranges) {
            for (uint32_t rate : rates)
                if (r.min_rate <= rate && rate <= r.max_rate)
                    found.insert(rate);
            channels = std::max<uint32_t>(channels, r.channels);
        }
    } else {
        // The output's 0 is a marker that the last line replaces with the caller's fallback, so
        // after a failed query an input reports 1 channel and an output 2.
        channels = direction == ah::Direction::Input ? 1 : 0;
    }
    info.supported_sample_rates.assign(found.begin(), found.end());
    // Reached when the query failed, or when no range covers a listed rate, so the list handed out
    // is never empty.
    if (info.supported_sample_rates.empty())
        info.supported_sample_rates = {44100, 48000};
    info.max_channels = channels == 0 ? fallback_channels : channels;
}

bool has_configs(const ah::Device &device, ah::Direction direction) {
    auto ranges = device.supported_configs(direction);
    return ranges && !ranges->empty();
}

std::shared_ptr<ah::Device> find_device(ah::Host &host, std::string_view name,
                                        ah::Direction direction) {
    for (auto &device : host.devices()) {
        // Checked before the name, so when two devices share a name, one without ranges in the
        // wanted direction does not hide the other.
        if (!has_configs(*device, direction))
            continue;
        auto n = device->name();
        if (n && *n == name)
            return device;
    }
    return nullptr;
}

} // namespace

// Matches anywhere in the name and ignores ASCII case: "CABLE Output" is caught by "cable". New
// words must be lower case, because only the name is lowered.
bool is_virtual_device_name(std::string_view name) {
    const std::string lower = platform::text::ascii_lower(name);
    static constexpr std::string_view words[] = {
        "blackhole",   "vb-audio",  "cable",      "voicemeeter", "loopback",
        "soundflower", "virtual",   "stereo mix", "what u hear", "monitor of",
        ".monitor",    "jack sink", "pipewire"};
    for (auto w : words)
        if (lower.find(w) != std::string::npos)
            return true;
    return false;
}

std::optional<AudioDeviceInfo> collect_input_device_infos(const ah::Device &device,
                                                          const std::optional<std::string> &def) {
    auto name = device.name();
    if (!name)
        return std::nullopt;
    AudioDeviceInfo info;
    info.id = *name;
    info.name = *name;
    // The default is recognised by name alone: devices with equal names are all marked, and none
    // is when the default's name is absent.
    info.is_default = def && *def == *name;
    describe_ranges(device, ah::Direction::Input, kInputRates, 1, info);
    info.kind = AudioDeviceKind::Input;
    info.is_virtual = is_virtual_device_name(*name);
    return info;
}

std::optional<AudioDeviceInfo> collect_output_device_infos(const ah::Device &device,
                                                           const std::optional<std::string> &def) {
    auto name = device.name();
    if (!name)
        return std::nullopt;
    // Either source is enough. A device with only a default configuration is still listed, with
    // the fallbacks of 2 channels, 44100 and 48000.
    if (!has_configs(device, ah::Direction::Output) &&
        !device.default_config(ah::Direction::Output))
        return std::nullopt;
    AudioDeviceInfo info;
    info.id = *name;
    info.name = *name;
    info.is_default = def && *def == *name;
    describe_ranges(device, ah::Direction::Output, kOutputRates, 2, info);
    info.kind = AudioDeviceKind::Output;
    info.is_virtual = is_virtual_device_name(*name);
    return info;
}

std::vector<AudioDeviceInfo> enumerate_input_devices(ah::Host &host) {
    auto def = default_name(host.default_input_device());
    std::vector<AudioDeviceInfo> out;
    for (auto &device : host.devices()) {
        // The input collector does not check for ranges itself, so devices that cannot record are
        // left out here.
        if (!has_configs(*device, ah::Direction::Input))
            continue;
        if (auto info = collect_input_device_infos(*device, def))
            out.push_back(std::move(*info));
    }
    return out;
}

std::vector<AudioDeviceInfo> enumerate_output_devices(ah::Host &host) {
    auto def = default_name(host.default_output_device());
    std::vector<AudioDeviceInfo> out;
    for (auto &device : host.devices())
        if (auto info = collect_output_device_infos(*device, def))
            out.push_back(std::move(*info));
    return out;
}

// A device that works both ways appears twice with the same id, so an entry is told apart by its
// id and kind together.
std::vector<AudioDeviceInfo> enumerate_audio_devices(ah::Host &host) {
    auto out = enumerate_output_devices(host);
    auto in = enumerate_input_devices(host);
    out.insert(out.end(), std::make_move_iterator(in.begin()), std::make_move_iterator(in.end()));
    return out;
}

std::shared_ptr<ah::Device> find_input_device(ah::Host &host, std::string_view name) {
    return find_device(host, name, ah::Direction::Input);
}

std::shared_ptr<ah::Device> find_output_device(ah::Host &host, std::string_view name) {
    return find_device(host, name, ah::Direction::Output);
}

} // namespace zorvi::audio
