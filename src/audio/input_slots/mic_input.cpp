/*
 * Opens a capture device in two stages. open_mic_device_input picks a rate with
 * choose_input_config, then builds and starts the stream on a ring of its own; after that it hands
 * the ring to the slot, resets the high-pass for the new rate and marks the slot active. From then
 * on mic_capture_callback fills the ring, reading mute and gain through cells shared with the
 * slot. The returned handle owns the stream, and stop_mic_input ends it.
 */
#include "audio/input_slots/mic_input.hpp"

#include <algorithm>
#include <utility>

#include "platform/audio_host/config_order.hpp"
#include "platform/log.hpp"

namespace zorvi::audio {

namespace ah = platform::audio_host;

void stop_mic_input(MicInputHandle &handle) {
    if (auto *stream = std::get_if<std::unique_ptr<ah::Stream>>(&handle)) {
        stream->reset();
    } else if (auto *input = std::get_if<StreamInput>(&handle)) {
        // The flag is raised before this handle drops its share of it; the ingest thread keeps its
        // own share and so still sees the stop.
        if (input->stop)
            input->stop->store(true);
        input->stop.reset();
        input->finished.reset();
        input->failed.reset();
    }
}

std::optional<ChosenInputConfig> choose_input_config(std::vector<ah::ConfigRange> ranges,
                                                     uint32_t engine_rate) {
    if (ranges.empty())
        return std::nullopt;
    ah::sort_input_configs_insert_tail(ranges);
    // With engine rate 48000, sorted ranges of 44100 to 44100 and 48000 to 96000 give the second,
    // although the other comes first.
    for (const auto &r : ranges)
        if (r.min_rate <= engine_rate && engine_rate <= r.max_rate)
            return ChosenInputConfig{r, engine_rate, false};
    const ah::ConfigRange &first = ranges.front();
    // Engine rate 192000 with a range of 44100 to 96000 gives 48000, the first preferred rate
    // inside; a range of 8000 to 16000 holds none of the four and gives 16000.
    uint32_t rate = first.max_rate;
    for (uint32_t preferred : {48000u, 44100u, 96000u, 88200u}) {
        if (first.min_rate <= preferred && preferred <= first.max_rate) {
            rate = preferred;
            break;
        }
    }
    return ChosenInputConfig{first, rate, true};
}

float high_pass_alpha(uint32_t rate) noexcept {
    constexpr float rc = 0.0019894368f; // 1 / (2π · 80 Hz)
    // Rate 0 counts as 1, which avoids a division by zero. At 48000 Hz the result is about
    // 0.98964.
    const float dt = 1.0f / std::max(float(rate), 1.0f);
    return rc / (rc + dt);
}

void mic_capture_callback(const std::atomic<bool> &muted, const std::atomic<float> &gain,
                          platform::FloatRing &ring, uint32_t channels, const float *samples,
                          size_t count) noexcept {
    if (muted.load(std::memory_order_relaxed))
        return;
    const float g = gain.load(std::memory_order_relaxed);
    const size_t ch = std::max<uint32_t>(1, channels);
    // An incomplete frame at the end is left out: 7 samples of 2 channels give 3 frames.
    for (size_t i = 0; i + ch <= count; i += ch) {
        const float left = samples[i] * g;
        const float right = ch >= 2 ? samples[i + 1] * g : left;
        // Each sample on its own: a full ring drops just the ones that do not fit.
        ring.push(&left, 1);
        ring.push(&right, 1);
    }
}

void install_slot_ring(MicChannel &slot, std::shared_ptr<platform::FloatRing> ring,
                       float input_rate) {
    // Declared outside the lock's scope, so the old ring, if this was its last owner, is freed
    // after unlocking and does not hold up the reader.
    std::shared_ptr<platform::FloatRing> previous;
    {
        std::lock_guard lock(slot.consumer->mutex);
        previous = std::exchange(slot.consumer->ring, std::move(ring));
    }
    slot.ring_channels->store(2);
    slot.input_rate->store(input_rate);
}

std::expected<OpenedMicInput, records::MicError>
open_mic_device_input(ah::Host &host, std::shared_ptr<ah::Device> device,
                      const std::optional<std::string> &name, MicChannel &slot,
                      uint32_t engine_rate) {
    using records::MicError;
    if (!device)
        return std::unexpected(name ? MicError::device_not_found(*name)
                                    : MicError::no_default_input_device());
    auto read_name = device->name();
    const std::string device_name = read_name ? *read_name : std::string("unknown");

    auto ranges = device->supported_configs(ah::Direction::Input);
    if (!ranges)
        return std::unexpected(MicError::no_default_input_device());
    uint32_t rate = 0;
    uint16_t channels = 0;
    if (auto chosen = choose_input_config(*ranges, engine_rate)) {
        rate = chosen->rate;
        channels = chosen->range.channels;
        if (chosen->fallback)
            log::warn(kMicTarget,
                      "[mic] {}: no input config supports engine rate {}; opening at {} Hz instead",
                      device_name, engine_rate, rate);
    } else {
        // Without any listed range the device's own default decides rate and channels.
        auto def = device->default_config(ah::Direction::Input);
        if (!def)
            return std::unexpected(MicError::no_default_input_device());
        rate = def->sample_rate;
        channels = def->channels;
    }
    log::info(kMicTarget, "[mic] {}: opening at {} Hz, {} ch (engine rate {} Hz)", device_name,
              rate, channels, engine_rate);
    if (rate != engine_rate)
        log::warn(kMicTarget,
                  "[mic] {}: input rate {} Hz \u2260 engine rate {} Hz \u2014 audio will be "
                  "pitch-shifted. Consider setting the device to {} Hz in System Preferences > "
                  "Sound.",
                  device_name, rate, engine_rate, engine_rate);

    // The new stream runs into a ring nobody reads yet; the slot takes it only once it started.
    auto ring = std::make_shared<platform::FloatRing>(kDeviceRingSamples);
    // The callback captures the shared cells and the ring, not the slot, so these stay alive as
    // long as the stream holds it.
    auto built = host.build_input_stream(
        *device, ah::StreamConfig{channels, rate, 0, ah::SampleFormat::F32},
        [muted = slot.muted, gain = slot.gain, ring, channels](const float *s, size_t n) {
            mic_capture_callback(*muted, *gain, *ring, channels, s, n);
        },
        [](const std::string &text) {
            log::error(kMicTarget, "[mic] Input stream error: {}", text);
        });
    if (!built)
        return std::unexpected(MicError::build_stream(built.error().message));
    std::unique_ptr<ah::Stream> stream = std::move(*built);
    if (auto started = stream->start(); !started) {
        stream.reset();
        return std::unexpected(MicError::start_stream(started.error().message));
    }

    install_slot_ring(slot, std::move(ring), float(rate));
    {
        // Coefficient and history change together under the lock, so the new source does not start
        // from the old one's last samples.
        std::lock_guard lock(slot.high_pass->mutex);
        const float alpha = high_pass_alpha(rate);
        slot.high_pass->left = HighPassSide{alpha, 0.0f, 0.0f};
        slot.high_pass->right = HighPassSide{alpha, 0.0f, 0.0f};
    }
    slot.is_stream->store(false);
    slot.priming->store(false);
    // Activated last, so a slot that was idle has its ring, filter and flags ready first.
    slot.active->store(true);
    log::info(kMicTarget, "[mic] Opened input: {} @ {} Hz, {} ch (ring buffer: stereo)",
              device_name, rate, channels);
    return OpenedMicInput{std::move(stream), device_name, rate, channels};
}

} // namespace zorvi::audio
