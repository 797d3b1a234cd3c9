#pragma once
// The system audio host over PortAudio.
#include <memory>

#include "platform/audio_host/audio_host.hpp"

namespace zorvi::platform::audio_host {

// Initializes PortAudio (its devices are read at this moment); fails with PortAudio's text.
Result<std::shared_ptr<Host>> make_portaudio_host();

} // namespace zorvi::platform::audio_host
