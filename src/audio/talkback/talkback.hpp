#pragma once
// Talkback: a capture stream whose samples, times a gain while talkback is active, go into a
// ring of their own. Nothing mixes, sends or records that ring yet.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio_host/audio_host.hpp"
#include "platform/float_ring.hpp"
#include "records/device_errors.hpp"

namespace zorvi::audio {

// Interleaved stereo samples a talkback ring holds.
inline constexpr size_t kTalkbackRingSamples = 48000;

// Threads: the commands store the flag and the gain and replace the ring on the command thread;
// the capture callback reads the flag and the gain and owns the ring's producer end. Lock order:
// the ring slot's mutex alone, never held with the stream holder's.
struct TalkbackState {
    static std::shared_ptr<TalkbackState> create() {
        auto s = std::make_shared<TalkbackState>();
        s->active = std::make_shared<std::atomic<bool>>(false);
        s->gain = std::make_shared<std::atomic<float>>(0.8f);
        return s;
    }

    std::shared_ptr<std::atomic<bool>> active;
    std::shared_ptr<std::atomic<float>> gain;
    struct {
        std::mutex mutex;
        std::shared_ptr<platform::FloatRing> reader; // the current stream's ring
    } ring;
};

// The running talkback input and its device's name.
struct TalkbackStream {
    std::unique_ptr<platform::audio_host::Stream> stream;
    std::string device_name;
};

struct TalkbackStreamHolder {
    std::mutex mutex;
    std::unique_ptr<platform::audio_host::Stream> stream;
    std::string device_name;
};

// Pushes each whole frame's left and right (right = left for one channel) times the gain, one
// sample at a time, dropping what finds the ring full; writes nothing while inactive.
void talkback_capture_callback(const std::atomic<bool> &active, const std::atomic<float> &gain,
                               platform::FloatRing &ring, uint16_t channels, const float *samples,
                               size_t count) noexcept;

// Opens a talkback stream on `device` (null: the host has none by that name, or no default) at
// its default input configuration; its new ring goes into `state`'s slot once it has started.
std::expected<TalkbackStream, records::TalkbackError>
open_talkback_stream(platform::audio_host::Host &host,
                     std::shared_ptr<platform::audio_host::Device> device,
                     const std::optional<std::string> &name, TalkbackState &state);

} // namespace zorvi::audio
