/*
 * Plays the mix on a sound device through a ring that separates the broadcast from the device's
 * callback. start picks the device, creates the ring and gives the callback its reading end;
 * write_pcm pushes blocks into the other end. The callback pulls at the device's own pace and gets
 * silence when the ring runs short. The stream is always let go before producer_, on restart as on
 * stop.
 */
#include "audio/outputs/local_device/local_device_output.hpp"

#include "platform/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace zorvi::audio {
namespace {

namespace ah = platform::audio_host;
constexpr std::string_view kLocalDeviceOutputLog = "app_lib::audio::outputs::local_device::output";

// Either a listed output configuration or a default one is enough, so a device whose listing fails
// can still qualify.
bool can_output(const ah::Device &device) {
    auto ranges = device.supported_configs(ah::Direction::Output);
    return (ranges && !ranges->empty()) || device.default_config(ah::Direction::Output);
}

} // namespace

// Fills the whole buffer whatever the ring holds: with 512 samples asked for and 480 there, the
// last 32 become 0.
void fill_from_ring(platform::FloatRing &ring, float *out, std::size_t count) noexcept {
    const std::size_t got = ring.pop(out, count);
    std::fill(out + got, out + count, 0.0f);
}

// id_ reads the member device_name_, since the parameter is moved from; device_name_ must
// therefore be declared before id_.
LocalDeviceOutput::LocalDeviceOutput(std::shared_ptr<ah::Host> host,
                                     std::optional<std::string> device_name, uint32_t sample_rate,
                                     uint8_t channels)
    : host_(std::move(host)), device_name_(std::move(device_name)), sample_rate_(sample_rate),
      channels_(channels), id_(device_name_.value_or("default")) {}

LocalDeviceOutput::~LocalDeviceOutput() {
    // The stream goes first: its callback holds the ring's reading end.
    stream_.reset();
}

// Without a host both branches end in an error, so a device returned here also proves that host_
// is set, which start relies on. A named device that is missing is an error, with no fallback to
// the default.
Result<std::shared_ptr<ah::Device>> LocalDeviceOutput::choose_device() const {
    if (!device_name_) {
        std::shared_ptr<ah::Device> device = host_ ? host_->default_output_device() : nullptr;
        if (!device)
            return fail("no default output device available");
        return device;
    }
    if (host_)
        for (auto &device : host_->devices()) {
            if (!device || !can_output(*device))
                continue;
            auto name = device->name();
            if (name && *name == *device_name_) // byte for byte: no case folding, no trimming
                return device;
        }
    return fail(fmt::format("output device not found: {}", *device_name_));
}

Result<void> LocalDeviceOutput::start() {
    auto device = choose_device();
    if (!device)
        return std::unexpected(device.error());
    // One second of audio; the factory never passes a rate or channel count of 0.
    auto ring = std::make_shared<platform::FloatRing>(std::size_t{channels_} * sample_rate_);
    ah::StreamConfig config{channels_, sample_rate_, 0, ah::SampleFormat::F32};
    auto stream = host_->build_output_stream(
        **device, config,
        [reader = ring](float *samples, std::size_t count) {
            fill_from_ring(*reader, samples, count);
        },
        [](const std::string &text) {
            log::error(kLocalDeviceOutputLog, "[local_device] stream error: {}", text);
        });
    if (!stream)
        return fail(fmt::format("build_output_stream: {}", stream.error().text()));
    // The new stream and ring stay local until playback has begun, so a failed restart leaves the
    // members unchanged.
    if (auto played = (*stream)->start(); !played)
        return fail(fmt::format("stream play: {}", played.error().text()));
    // The old stream is closed before its ring's writing end goes.
    stream_ = std::move(*stream);
    producer_ = std::move(ring);
    log::info(kLocalDeviceOutputLog, "[local_device] started on '{}'", id_);
    return {};
}

// Blocks arriving before start or after stop are dropped with success. The result of push is
// ignored, so a full ring isn't reported as a failed output.
Result<void> LocalDeviceOutput::write_pcm(const TapBlock &block) {
    if (producer_)
        (void)producer_->push(block.samples);
    return {};
}

void LocalDeviceOutput::stop() {
    stream_.reset(); // no callback runs once this returns
    producer_.reset();
    log::info(kLocalDeviceOutputLog, "[local_device] stopped '{}'", id_);
}

} // namespace zorvi::audio
