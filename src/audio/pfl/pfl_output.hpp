#pragma once
// The pre-fade-listen stream: opened on a second output device, it plays the cue frames the
// master output's callback queues, on the monitor device's own clock.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "audio/pfl/pfl_state.hpp"
#include "platform/audio_host/audio_host.hpp"

namespace zorvi::audio {

struct PflError {
    enum class Kind : std::uint8_t { NoOutputDevice, DeviceNotFound, BuildStream, StartStream };
    Kind kind = Kind::NoOutputDevice;
    std::string detail; // the device name, or the device layer's description

    std::string fmt() const;
    bool operator==(const PflError &) const = default;
};

// The master output's configuration chooser, handed in (this folder sits below the engine).
using OutputConfigChooser =
    Result<platform::audio_host::StreamConfig> (*)(const platform::audio_host::Device &);

// What one PFL stream's callback owns. Priming and the scratch frames are per stream: a new
// stream starts unprimed.
struct PflCallbackState {
    explicit PflCallbackState(std::shared_ptr<PflState> shared, uint16_t device_channels);

    std::shared_ptr<PflState> state;
    uint16_t channels;
    bool primed = false;
    std::vector<float> frames; // popped cue frames of one piece
};

// The levels one period mixes with, read once.
struct PflMix {
    bool deck_a = false;
    bool deck_b = false;
    bool split_cue = false;
    float volume = 0.8f;
};

// Mixes `n` cue frames into `n` device frames of `channels` channels: the cued decks (times the
// volume) left and right, or with split cue the programme's left unscaled on the right; both
// clamped to -1..1; one channel gets their mean, further channels silence.
void mix_pfl_frames(const float *cue, size_t n, const PflMix &mix, float *out,
                    uint16_t channels) noexcept;

// One monitor period: waits until 2 periods are queued (again after running dry), drops the
// oldest beyond 8, pops one period and mixes it.
void pfl_render_callback(PflCallbackState &state, float *buffer, size_t len) noexcept;

// Chooses the configuration (the engine rate when the device takes it), logs, builds and starts
// a float stream on `device` whose callback plays `state`'s ring. The ring is not touched.
std::expected<std::unique_ptr<platform::audio_host::Stream>, PflError>
open_pfl_stream(platform::audio_host::Host &host, platform::audio_host::Device &device,
                std::shared_ptr<PflState> state, OutputConfigChooser choose, uint32_t engine_rate);

} // namespace zorvi::audio
