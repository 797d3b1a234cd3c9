#pragma once
// A clocked stand-in for a sound card: each started stream has a thread that calls the data
// callback at real-time pace (or, with the clock stopped, only when a test advances it).
// Output streams can be captured to 32-bit float WAV files.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_host/audio_host.hpp"

namespace zorvi::platform::audio_host {

struct VirtualSignal {
    bool tone = false; // false: silence, or the constant `dc` when it is set
    double tone_hz = 0.0;
    float level = 0.0f;
    std::optional<float> dc;
};

// What a stream stopped by its device reports, as the system host words it.
inline constexpr std::string_view kStreamStoppedText = "stream stopped unexpectedly";

struct VirtualDeviceDesc {
    std::string name;
    Direction direction = Direction::Output;
    bool is_default = false;
    std::optional<std::vector<ConfigRange>> ranges; // nullopt: the list cannot be read
    std::optional<StreamConfig> default_config;     // nullopt: cannot be read
    bool name_readable = true;
    std::vector<uint32_t> refuse_rates;
    std::optional<std::string> fail_build;
    std::optional<std::string> fail_start;
    uint32_t period_frames = 480;
    VirtualSignal signal; // inputs only: every channel
    // Inputs only: one signal per channel instead (channels past the list are silent).
    std::vector<VirtualSignal> channel_signals;
    uint64_t error_after_periods = 0; // 0: never
    std::string error_text = "virtual device error";
    // After this many periods the device stops the stream: no more callbacks, and the error
    // callback gets kStreamStoppedText. 0: never.
    uint64_t stop_after_periods = 0;
};

// "zorvi-virtual-out" (default), "zorvi-virtual-mon", input "zorvi-virtual-in".
std::vector<VirtualDeviceDesc> default_virtual_devices();
// A JSON list of devices (or {"devices": [...]}); unknown keys and formats are errors.
Result<std::vector<VirtualDeviceDesc>> parse_virtual_devices(std::string_view json_text);
// As parse_virtual_devices; the error names the file.
Result<std::vector<VirtualDeviceDesc>> load_virtual_devices_file(const std::string &path);

struct VirtualHostOptions {
    std::vector<VirtualDeviceDesc> devices = default_virtual_devices();
    std::optional<std::string> capture_dir; // each started output stream writes a WAV here
    bool clock_stopped = false;
};

// Characters outside [A-Za-z0-9._-] become "_".
std::string capture_file_stem(std::string_view device_name);

class VirtualHost : public Host {
public:
    // Devices from ZORVI_VIRTUAL_DEVICES (else the defaults), capture folder from
    // ZORVI_VIRTUAL_CAPTURE.
    static Result<VirtualHostOptions> options_from_env();
    static std::shared_ptr<VirtualHost> create(VirtualHostOptions options);
    ~VirtualHost() override;

    std::string_view host_name() const override { return "virtual"; }
    std::vector<std::shared_ptr<Device>> devices() override;
    std::shared_ptr<Device> default_output_device() override;
    std::shared_ptr<Device> default_input_device() override;
    Result<std::unique_ptr<Stream>> build_output_stream(Device &device, const StreamConfig &config,
                                                        OutputCallback data,
                                                        ErrorCallback error) override;
    Result<std::unique_ptr<Stream>> build_input_stream(Device &device, const StreamConfig &config,
                                                       InputCallback data,
                                                       ErrorCallback error) override;
    bool is_virtual() const override { return true; }

    // Test mode: with the clock stopped (`VirtualHostOptions::clock_stopped`), streams render
    // only through this: every started stream renders `periods` periods on its own thread;
    // returns when done.
    void advance_periods(uint64_t periods);
    // Started streams that have not been released.
    size_t running_streams() const;

    struct Impl;

private:
    explicit VirtualHost(VirtualHostOptions options);
    std::shared_ptr<Impl> impl_;
};

} // namespace zorvi::platform::audio_host
