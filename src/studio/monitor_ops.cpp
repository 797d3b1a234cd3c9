/*
 * Opens, swaps and closes the cue and talkback streams, and bounds their level. Both openers do
 * the slow, fallible work first and lock the stream holder only for the exchange, so an error
 * returns before anything running was touched.
 */
#include "studio/monitor_ops.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include "audio/engine/audio_devices.hpp"
#include "audio/pfl/pfl_state.hpp"
#include "audio/talkback/talkback.hpp"
#include "studio/audio_engine.hpp"

namespace zorvi::studio {
using audio::find_input_device;
using audio::find_output_device;
using audio::open_pfl_stream;
using audio::open_talkback_stream;

namespace ah = platform::audio_host;

std::expected<void, PflError> select_pfl_device(AudioEngine &engine, std::string_view name) {
    auto device = find_output_device(*engine.host, name);
    if (!device)
        return std::unexpected(PflError{PflError::Kind::DeviceNotFound, std::string(name)});
    auto opened = open_pfl_stream(*engine.host, *device, engine.pfl, &choose_output_config,
                                  engine.sample_rate->load());
    if (!opened)
        return std::unexpected(opened.error());
    // The new stream plays from a ring of its own; until this swap it reads the old one.
    engine.pfl->replace_ring();
    std::unique_ptr<ah::Stream> previous;
    {
        // The old stream is destroyed with the lock still held, so the next holder of this mutex
        // never meets the new stream while the old one is being torn down.
        std::lock_guard lock(engine.pfl_stream.mutex);
        previous = std::exchange(engine.pfl_stream.stream, std::move(*opened));
        previous.reset();
    }
    return {};
}

std::expected<void, std::string> open_talkback(AudioEngine &engine, std::string_view name) {
    std::string wanted(name);
    auto opened = open_talkback_stream(*engine.host, find_input_device(*engine.host, name), wanted,
                                       *engine.talkback);
    if (!opened)
        return std::unexpected(opened.error().fmt());
    // Stream and name change under one lock, so whoever takes it sees a matching pair.
    std::lock_guard lock(engine.talkback_stream->mutex);
    engine.talkback_stream->stream = std::move(opened->stream);
    engine.talkback_stream->device_name = std::move(opened->device_name);
    return {};
}

void close_talkback(AudioEngine &engine) {
    std::lock_guard lock(engine.talkback_stream->mutex);
    engine.talkback_stream->stream.reset();
    engine.talkback_stream->device_name.clear();
}

float clamp_monitor_level(float value) {
    // fmax returns the operand that is a number. Clamping to the top first would turn NaN into 2,
    // and std::clamp would pass it through.
    return std::fmin(std::fmax(value, 0.0f), 2.0f);
}

} // namespace zorvi::studio
