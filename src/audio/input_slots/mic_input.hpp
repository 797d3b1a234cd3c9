#pragma once
// Opening a capture device for an input slot, the capture callback that feeds the slot's ring,
// and what a successful open (device or network stream) hands to the engine.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/input_slots/mic_channel.hpp"
#include "platform/audio_host/audio_host.hpp"
#include "platform/float_ring.hpp"
#include "records/device_errors.hpp"

namespace zorvi::audio {

inline constexpr std::string_view kMicTarget = "app_lib::audio::mic";
inline constexpr size_t kDeviceRingSamples = 48000; // 0.5 s of stereo at 48000 Hz

// A network stream slot's ingest thread, seen from outside: the flag that tells it to stop, the
// flag it raises once it has ended, and the one it raises first when its stream failed (never
// when it was told to stop, nor at the stream's end).
struct StreamInput {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> finished;
    std::shared_ptr<std::atomic<bool>> failed;
};

// Called once on a stream's ingest thread after it raised its `failed` flag (passed along, so
// the receiver can tell which stream it was).
using StreamFailed = std::function<void(const std::shared_ptr<std::atomic<bool>> &failed)>;

// The running source of a slot: a capture stream (released = stopped) or a stream's ingest.
using MicInputHandle = std::variant<std::unique_ptr<platform::audio_host::Stream>, StreamInput>;

// Stops a source: a capture stream is released (waiting for its callback), a stream told to stop.
void stop_mic_input(MicInputHandle &handle);

struct OpenedMicInput {
    MicInputHandle handle;
    std::string device_name; // a stream's address without its user:password@ part
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
};

// The capture configuration an open uses. `fallback`: no range holds the engine rate.
struct ChosenInputConfig {
    platform::audio_host::ConfigRange range;
    uint32_t rate = 0;
    bool fallback = false;
};

// Mono before stereo, float before other formats (stable); the first range holding the engine
// rate at that rate, else the first range at 48000, 44100, 96000, 88200 or its maximum.
// Empty without ranges.
std::optional<ChosenInputConfig>
choose_input_config(std::vector<platform::audio_host::ConfigRange> ranges, uint32_t engine_rate);

// Coefficient of the slots' 80 Hz one-pole high-pass at `rate`.
float high_pass_alpha(uint32_t rate) noexcept;

// Data callback of a capture slot: the first two channels (mono doubled) times the gain, as
// interleaved stereo; a muted slot writes nothing; a full ring drops samples. No lock, no
// allocation.
void mic_capture_callback(const std::atomic<bool> &muted, const std::atomic<float> &gain,
                          platform::FloatRing &ring, uint32_t channels, const float *samples,
                          size_t count) noexcept;

// Gives the slot a new ring read end (the previous ring is released) and the ring's format.
void install_slot_ring(MicChannel &slot, std::shared_ptr<platform::FloatRing> ring,
                       float input_rate);

// Opens `device` for the slot: the caller's match for exactly `name` (or the host default
// without one; null when there is none, which `name` then explains). The stream is built and
// started on a fresh ring before the slot changes, so a failure leaves the slot as it was.
std::expected<OpenedMicInput, records::MicError> open_mic_device_input(
    platform::audio_host::Host &host, std::shared_ptr<platform::audio_host::Device> device,
    const std::optional<std::string> &name, MicChannel &slot, uint32_t engine_rate);

} // namespace zorvi::audio
