#pragma once
// Attaching the shell's application handle to the engine's emitter.
#include "audio/engine/emitter.hpp"
#include "studio/audio_engine.hpp"

#include <memory>

namespace zorvi::studio {
using audio::AppHandle;

// Start-up's first step of the set-up hook: from here on the engine's events reach the page.
inline void attach_app_handle(AudioEngine &engine, std::shared_ptr<AppHandle> handle) {
    engine.emitter->attach(std::move(handle));
}

} // namespace zorvi::studio
