/*
 * Forwards the engine's session save to persist_session_text.
 */
#include "audio/engine/audio_engine.hpp"
#include "audio/engine/restore.hpp"

namespace zorvi::audio {

void AudioEngine::persist_session_state() {
    persist_session_text(*this);
}

} // namespace zorvi::audio
