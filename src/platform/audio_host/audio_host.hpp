#pragma once
// The audio device layer: hosts list devices, devices describe what they can do, and streams
// call a data callback once per device period on the host's own thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace zorvi::platform::audio_host {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

std::string_view sample_format_name(SampleFormat format);
std::optional<SampleFormat> parse_sample_format(std::string_view name);

// One supported configuration range; buffer sizes are always the host default here.
struct ConfigRange {
    uint16_t channels = 2;
    uint32_t min_rate = 0;
    uint32_t max_rate = 0;
    SampleFormat format = SampleFormat::F32;
    bool operator==(const ConfigRange &) const = default;
};

// A concrete stream configuration. buffer_frames 0 = the host's default buffer size.
struct StreamConfig {
    uint16_t channels = 2;
    uint32_t sample_rate = 48000;
    uint32_t buffer_frames = 0;
    SampleFormat format = SampleFormat::F32;
    bool operator==(const StreamConfig &) const = default;
};

enum class Direction { Output, Input };

class Device {
public:
    virtual ~Device() = default;
    virtual Result<std::string> name() const = 0;
    // Supported ranges for one direction; an error when the device cannot say.
    virtual Result<std::vector<ConfigRange>> supported_configs(Direction direction) const = 0;
    virtual Result<StreamConfig> default_config(Direction direction) const = 0;
};

// Output: fill `samples` interleaved floats. Input: read them. Runs on the host's thread.
using OutputCallback = std::function<void(float *samples, size_t count)>;
using InputCallback = std::function<void(const float *samples, size_t count)>;
// Called on a thread that is not the audio thread, with the error's text.
using ErrorCallback = std::function<void(const std::string &text)>;

// A built stream. Destroying it stops it and waits until no callback runs any more.
class Stream {
public:
    virtual ~Stream() = default;
    virtual Result<void> start() = 0;
    // Frames per period when the host knows them ahead of time, else 0.
    virtual size_t nominal_period_frames() const { return 0; }
};

class Host {
public:
    virtual ~Host() = default;
    virtual std::string_view host_name() const = 0;
    // Every device in host order (both directions).
    virtual std::vector<std::shared_ptr<Device>> devices() = 0;
    virtual std::shared_ptr<Device> default_output_device() = 0;
    virtual std::shared_ptr<Device> default_input_device() = 0;
    // Float streams only (the engine opens nothing else); other formats are refused.
    virtual Result<std::unique_ptr<Stream>> build_output_stream(Device &device,
                                                                const StreamConfig &config,
                                                                OutputCallback data,
                                                                ErrorCallback error) = 0;
    virtual Result<std::unique_ptr<Stream>> build_input_stream(Device &device,
                                                               const StreamConfig &config,
                                                               InputCallback data,
                                                               ErrorCallback error) = 0;
    // True for the clocked stand-in host.
    virtual bool is_virtual() const { return false; }
};

enum class HostChoice { Auto, System, Virtual };

// "auto", "system" or "virtual".
std::optional<HostChoice> parse_host_choice(std::string_view text);

// System: PortAudio. Virtual: the clocked stand-in (reads ZORVI_VIRTUAL_DEVICES and
// ZORVI_VIRTUAL_CAPTURE). Auto: PortAudio when it has an output device, else virtual with a
// warning. Fails when the virtual device file is unusable or PortAudio cannot start.
Result<std::shared_ptr<Host>> make_host(HostChoice choice);

} // namespace zorvi::platform::audio_host
