/*
 * Opens the talkback input and feeds its samples, as stereo pairs, into a ring for the reader in
 * TalkbackState. Opening builds a stream around a fresh ring, starts it, and only then puts that
 * ring in the shared state. The caller receives the stream and owns it.
 */
#include "audio/talkback/talkback.hpp"

#include <algorithm>
#include <utility>

#include "platform/log.hpp"

namespace zorvi::audio {

namespace ah = platform::audio_host;

namespace {
constexpr std::string_view kTalkbackLog = "app_lib::audio::talkback";
}

// Pushes two floats per frame whatever the channel count: mono is doubled, and channels past the
// second are dropped. An incomplete last frame is skipped, so 10 samples of 4 channels give two
// pairs.
void talkback_capture_callback(const std::atomic<bool> &active, const std::atomic<float> &gain,
                               platform::FloatRing &ring, uint16_t channels, const float *samples,
                               size_t count) noexcept {
    // The opposite gate of an input slot: only an active talkback writes.
    if (!active.load(std::memory_order_relaxed))
        return;
    const float g = gain.load(std::memory_order_relaxed);
    // A channel count of 0 is taken as 1, or the loop would never advance.
    const size_t ch = std::max<size_t>(1, channels);
    for (size_t i = 0; i + ch <= count; i += ch) {
        const float left = samples[i] * g;
        const float right = ch >= 2 ? samples[i + 1] * g : left;
        ring.push(&left, 1);
        ring.push(&right, 1);
    }
}

std::expected<TalkbackStream, records::TalkbackError>
open_talkback_stream(ah::Host &host, std::shared_ptr<ah::Device> device,
                     const std::optional<std::string> &name, TalkbackState &state) {
    using records::TalkbackError;
    if (!device) {
        if (name)
            return std::unexpected(TalkbackError::device_not_found(*name));
        return std::unexpected(TalkbackError::no_default_input_device());
    }
    auto read_name = device->name();
    // A failed name lookup does not stop the open, as the name serves only the log and the result.
    const std::string device_name = read_name ? *read_name : std::string("unknown");
    auto config = device->default_config(ah::Direction::Input);
    if (!config)
        return std::unexpected(TalkbackError::no_default_input_device());

    auto ring = std::make_shared<platform::FloatRing>(kTalkbackRingSamples);
    const uint16_t channels = config->channels;
    // The callback captures its own shared reference to the ring, which therefore outlives this
    // function.
    auto built = host.build_input_stream(
        *device, ah::StreamConfig{channels, config->sample_rate, 0, ah::SampleFormat::F32},
        [active = state.active, gain = state.gain, ring, channels](const float *s, size_t n) {
            talkback_capture_callback(*active, *gain, *ring, channels, s, n);
        },
        [](const std::string &text) {
            log::error(kTalkbackLog, "[talkback] Input stream error: {}", text);
        });
    if (!built)
        return std::unexpected(TalkbackError::build_stream(built.error().message));
    std::unique_ptr<ah::Stream> stream = std::move(*built);
    if (auto started = stream->start(); !started) {
        stream.reset();
        return std::unexpected(TalkbackError::start_stream(started.error().message));
    }
    // The slot takes the new ring only now, so a failed open leaves the running talkback whole.
    {
        // Declared before the lock, so it is destroyed after the unlock and an old ring is never
        // freed with the mutex held.
        std::shared_ptr<platform::FloatRing> old;
        std::lock_guard lock(state.ring.mutex);
        old = std::exchange(state.ring.reader, ring);
    }
    log::info(kTalkbackLog, "[talkback] Opened: {} @ {} Hz", device_name, config->sample_rate);
    return TalkbackStream{std::move(stream), device_name};
}

} // namespace zorvi::audio
