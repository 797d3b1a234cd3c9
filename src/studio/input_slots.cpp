#include "studio/input_slots.hpp"

#include <array>

#include "audio/engine/audio_devices.hpp"
#include "audio/engine/emitter.hpp"
#include "audio/input_slots/input_sources.hpp"
#include "audio/input_slots/mic_channel.hpp"
#include "audio/input_slots/network_stream.hpp"
#include "records/event_payloads.hpp"
#include "studio/audio_engine.hpp"

namespace zorvi::studio {
using audio::find_input_device;
using audio::open_mic_device_input;
using audio::open_network_stream_input;
using audio::OpenedMicInput;

namespace {

void emit_mic_state(const audio::Emitter &emitter, size_t slot, std::string_view state,
                    std::string_view device_name, uint32_t sample_rate_hz, uint32_t channels) {
    emitter.emit_ordered("mic-state-changed", [&] {
        records::MicStatePayload p{std::string(mic_slot_id(slot)), std::string(state),
                                   std::string(device_name), sample_rate_hz, channels};
        return records::payload_text(p, records::write_mic_state);
    });
}

// With the slot's `opening` lock held, so the word comes in order with the slot's opens and
// closes: "failed" for the slot's stream if `failed` is still its flag, once.
void announce_stream_failure(audio::InputSources &sources, const audio::Emitter &emitter,
                             size_t slot, const std::shared_ptr<std::atomic<bool>> &failed) {
    if (auto marked = sources.mark_failed(slot, failed))
        emit_mic_state(emitter, slot, "failed", marked->device_name, 0, 0);
}

} // namespace

std::string_view mic_slot_id(size_t slot) noexcept {
    static constexpr std::array<std::string_view, kInputSlots> ids = {
        "mic1", "mic2", "mic3", "mic4", "mic5", "mic6", "mic7", "mic8"};
    return ids[slot < kInputSlots ? slot : 0];
}

std::expected<void, records::MicError>
AudioEngine::open_mic(size_t slot, const std::optional<std::string> &source) {
    slot = slot < kInputSlots ? slot : 0;
    std::lock_guard serial(input_streams->opening(slot));
    const uint32_t rate = sample_rate->load();
    MicChannel &channel = *inputs[slot];
    // The ingest thread outlives neither the sources nor the emitter it may report to.
    audio::StreamFailed on_failed = [sources = std::weak_ptr<audio::InputSources>(input_streams),
                                     events = std::weak_ptr<const audio::Emitter>(emitter),
                                     slot](const std::shared_ptr<std::atomic<bool>> &failed) {
        auto s = sources.lock();
        auto e = events.lock();
        if (!s || !e)
            return;
        std::lock_guard serial(s->opening(slot));
        announce_stream_failure(*s, *e, slot, failed);
    };
    std::expected<OpenedMicInput, records::MicError> opened =
        source && is_stream_address(*source)
            ? open_network_stream_input(*source, channel, rate, std::move(on_failed))
            : open_mic_device_input(
                  *host, source ? find_input_device(*host, *source) : host->default_input_device(),
                  source, channel, rate);
    if (!opened)
        return std::unexpected(std::move(opened.error()));
    // The page hears of the new source before the old one stops.
    emit_mic_state_changed(slot, "open", opened->device_name, opened->sample_rate,
                           opened->channels);
    std::shared_ptr<std::atomic<bool>> failed;
    if (auto *stream = std::get_if<audio::StreamInput>(&opened->handle))
        failed = stream->failed;
    input_streams->replace(slot, std::move(*opened));
    // A stream that failed in the moment since its open held is told of now: its thread's own
    // word found the slot not yet holding it.
    if (failed && failed->load())
        announce_stream_failure(*input_streams, *emitter, slot, failed);
    return {};
}

void AudioEngine::close_mic(size_t slot) {
    slot = slot < kInputSlots ? slot : 0;
    std::lock_guard serial(input_streams->opening(slot));
    MicChannel &channel = *inputs[slot];
    channel.active->store(false);
    channel.is_stream->store(false);
    channel.priming->store(false);
    std::shared_ptr<platform::FloatRing> ring;
    {
        std::lock_guard lock(channel.consumer->mutex);
        ring = std::move(channel.consumer->ring);
        channel.consumer->ring.reset();
    }
    input_streams->clear(slot);
    emit_mic_state_changed(slot, "closed", "", 0, 0);
}

void AudioEngine::emit_mic_state_changed(size_t slot, std::string_view state,
                                         std::string_view device_name, uint32_t sample_rate_hz,
                                         uint32_t channels) {
    emit_mic_state(*emitter, slot, state, device_name, sample_rate_hz, channels);
}

} // namespace zorvi::studio
