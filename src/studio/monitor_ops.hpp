#pragma once
// The pre-fade-listen and talkback streams of the engine: each replaces the running one only
// once its successor has started, so every failure leaves the running stream playing.
#include <expected>
#include <string>
#include <string_view>

#include "audio/pfl/pfl_output.hpp"

namespace zorvi::studio {
using audio::PflError;

class AudioEngine;

// Opens a PFL stream on the named output device with a fresh cue ring and swaps it in; flags,
// volume and split cue stay as they were.
std::expected<void, PflError> select_pfl_device(AudioEngine &engine, std::string_view name);

// Opens talkback on the named input device and swaps it in; the error is the command's text.
std::expected<void, std::string> open_talkback(AudioEngine &engine, std::string_view name);

// Stops and forgets the talkback stream, if any; active, gain and ring stay.
void close_talkback(AudioEngine &engine);

// Clamped to 0..2 (raised first, so NaN becomes 0).
float clamp_monitor_level(float value);

} // namespace zorvi::studio
