/*
 * Plays the decks' cue signal on a separate output device. open_pfl_stream settles the stream's
 * format and starts it; from then on the device calls pfl_render_callback, which pops cue frames
 * from the shared ring and has mix_pfl_frames turn them into the device's channels. The callback
 * takes the ring only if its mutex is free at once, and it gives silence whenever it has nothing
 * to play. Between calls it remembers whether enough frames were queued to begin.
 */
#include "audio/pfl/pfl_output.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/log.hpp"

namespace zorvi::audio {

namespace ah = platform::audio_host;

namespace {
constexpr std::string_view kPflOutputLog = "app_lib::audio::pfl";
// Frames mixed per piece; a longer period is mixed in pieces.
constexpr size_t kPieceFrames = 2048;
constexpr size_t kPrimePeriods = 2;
// Both counts are in periods of the current callback. At 480 frames, playing begins once 960
// frames are queued, and a queue above 3840 is cut back to that.
constexpr size_t kKeepPeriods = 8;

// NaN becomes -1.
inline float pfl_output_clamp_unit(float v) noexcept {
    return std::fmin(std::fmax(v, -1.0f), 1.0f);
}
} // namespace

// The detail text is left out for NoOutputDevice, which is created without one.
std::string PflError::fmt() const {
    switch (kind) {
    case Kind::NoOutputDevice:
        return "No output device found for PFL";
    case Kind::DeviceNotFound:
        return fmt::format("PFL device not found: {}", detail);
    case Kind::BuildStream:
        return fmt::format("Failed to build PFL output stream: {}", detail);
    case Kind::StartStream:
        return fmt::format("Failed to start PFL output stream: {}", detail);
    }
    return {};
}

// The scratch buffer gets its full size here, room for one piece, so the callback never has to
// allocate.
PflCallbackState::PflCallbackState(std::shared_ptr<PflState> shared, uint16_t device_channels)
    : state(std::move(shared)), channels(device_channels), frames(kPieceFrames * kPflFrameSamples) {
}

// A cue frame holds deck A's left and right, deck B's left and right, and the signal for the right
// side in split cue. At volume 0.5, lefts of 0.8 and 0.6 give 1.4 * 0.5 = 0.7.
void mix_pfl_frames(const float *cue, size_t n, const PflMix &mix, float *out,
                    uint16_t channels) noexcept {
    const size_t ch = std::max<size_t>(1, channels);
    for (size_t i = 0; i < n; ++i, cue += kPflFrameSamples, out += ch) {
        float left = 0.0f, right = 0.0f;
        if (mix.deck_a) {
            left += cue[0];
            right += cue[1];
        }
        if (mix.deck_b) {
            left += cue[2];
            right += cue[3];
        }
        left *= mix.volume;
        // In split cue the right side is taken as it comes, without the cue volume; the left side
        // still carries the decks' left channels.
        right = mix.split_cue ? cue[4] : right * mix.volume;
        left = pfl_output_clamp_unit(left);
        right = pfl_output_clamp_unit(right);
        if (ch == 1) {
            // Averaged after clamping: a left of 1.5 and a right of 0.2 become (1.0 + 0.2) / 2 =
            // 0.6.
            out[0] = (left + right) * 0.5f;
            continue;
        }
        out[0] = left;
        out[1] = right;
        std::fill(out + 2, out + ch, 0.0f);
    }
}

void pfl_render_callback(PflCallbackState &s, float *buffer, size_t len) noexcept {
    const size_t ch = std::max<size_t>(1, s.channels);
    if (len < ch)
        return;
    const size_t frames = len / ch;
    // Silence is written first, so each early return below leaves a valid buffer, as do samples
    // past the last whole frame.
    std::fill(buffer, buffer + len, 0.0f);
    PflState &pfl = *s.state;
    // Waiting here could make the device miss its deadline, so a busy mutex costs one silent
    // period instead. The ring pointer is read only with the lock held.
    std::unique_lock lock(pfl.pop_mutex, std::try_to_lock);
    if (!lock.owns_lock() || !pfl.ring)
        return;
    platform::FloatRing &ring = *pfl.ring;

    size_t queued = ring.size() / kPflFrameSamples;
    if (!s.primed) {
        if (queued < kPrimePeriods * frames)
            return;
        s.primed = true;
    }
    if (queued > kKeepPeriods * frames) {
        // Drops the oldest frames to bound the delay. With 5000 queued and 480 per period, 1160
        // are skipped and 3840 remain.
        ring.skip((queued - kKeepPeriods * frames) * kPflFrameSamples);
        queued = kKeepPeriods * frames;
    }

    // Flags off still pop, so turning a cue on never plays stale frames.
    PflMix mix;
    mix.deck_a = pfl.deck_a_flag.load(std::memory_order_relaxed);
    mix.deck_b = pfl.deck_b_flag.load(std::memory_order_relaxed);
    mix.split_cue = pfl.split_cue.load(std::memory_order_relaxed);
    mix.volume = pfl.pfl_volume.load(std::memory_order_relaxed);
    const bool silent = !mix.deck_a && !mix.deck_b;

    size_t done = 0;
    while (done < frames) {
        const size_t want = std::min(frames - done, kPieceFrames);
        const size_t got = ring.pop(s.frames.data(), want * kPflFrameSamples) / kPflFrameSamples;
        if (!silent)
            mix_pfl_frames(s.frames.data(), got, mix, buffer + done * ch, s.channels);
        done += got;
        // Fewer frames than asked for means the ring is empty. Priming again builds up a reserve,
        // where playing each small arrival at once would break up the sound.
        if (got < want) {
            // Ran dry: the rest stays silent and the next periods wait to prime again.
            s.primed = false;
            return;
        }
    }
}

std::expected<std::unique_ptr<ah::Stream>, PflError>
open_pfl_stream(ah::Host &host, ah::Device &device, std::shared_ptr<PflState> state,
                OutputConfigChooser choose, uint32_t engine_rate) {
    using Kind = PflError::Kind;
    auto chosen = choose(device);
    if (!chosen)
        return std::unexpected(PflError{Kind::NoOutputDevice, {}});
    ah::StreamConfig config = *chosen;
    // The cue frames are at the engine rate and are not converted: take it when the device can.
    if (config.sample_rate != engine_rate) {
        if (auto ranges = device.supported_configs(ah::Direction::Output)) {
            for (const auto &r : *ranges) {
                // Only ranges with the chosen channel count qualify. For example, a choice of
                // 44100 Hz becomes 48000 for a 48000 Hz engine if a range spans 44100 to 96000;
                // with no match the chosen rate stays.
                if (r.channels == config.channels && r.min_rate <= engine_rate &&
                    engine_rate <= r.max_rate) {
                    config.sample_rate = engine_rate;
                    break;
                }
            }
        }
    }
    auto name = device.name();
    log::info(kPflOutputLog, "[pfl] Opening PFL stream on '{}' @ {} Hz, {} ch",
              name ? *name : std::string("unknown"), config.sample_rate, config.channels);

    // The stream's callback holds its own reference, which keeps this state and the shared ring's
    // owner alive for as long as the callback exists.
    auto cb = std::make_shared<PflCallbackState>(std::move(state), config.channels);
    auto built = host.build_output_stream(
        device, ah::StreamConfig{config.channels, config.sample_rate, 0, ah::SampleFormat::F32},
        [cb](float *samples, size_t count) { pfl_render_callback(*cb, samples, count); },
        [](const std::string &text) {
            log::error(kPflOutputLog, "[pfl] PFL stream error: {}", text);
        });
    if (!built)
        return std::unexpected(PflError{Kind::BuildStream, built.error().message});
    std::unique_ptr<ah::Stream> stream = std::move(*built);
    if (auto started = stream->start(); !started) {
        stream.reset();
        return std::unexpected(PflError{Kind::StartStream, started.error().message});
    }
    return stream;
}

} // namespace zorvi::audio
