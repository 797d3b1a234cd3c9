/*
 * Hands the engine itself to persist_session_text to have its session stored.
 */
#include "studio/audio_engine.hpp"
#include "studio/restore.hpp"

namespace zorvi::studio {

void AudioEngine::persist_session_state() {
    persist_session_text(*this);
}

} // namespace zorvi::studio
