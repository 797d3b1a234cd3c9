#pragma once
// The application handle: how the engine's parts send events to the page without knowing the
// shell. The shell implements AppHandle; the engine keeps it in its app_handle slot, which is
// empty until start-up attaches it, so nothing is emitted before then.
#include "audio/engine/audio_engine.hpp"
#include "platform/error.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace zorvi::audio {

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Checks the name, then hands the payload's JSON text on; never blocks.
    virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;
};

struct AppHandleSlot {
    std::shared_ptr<AppHandle> handle;
};

// The attached handle, or nullptr before start-up attached one.
inline std::shared_ptr<AppHandle> app_handle_of(const SharedSlot<AppHandleSlot> &slot) {
    std::lock_guard lock(slot.mutex);
    return slot.value ? slot.value->handle : nullptr;
}

// Emits through the slot; emitters ignore the result, so a failure is only returned.
inline Result<void> emit_event(const SharedSlot<AppHandleSlot> &slot, std::string_view event,
                               std::string payload_json) {
    auto handle = app_handle_of(slot);
    if (!handle)
        return {};
    return handle->emit(event, std::move(payload_json));
}

} // namespace zorvi::audio

namespace zorvi::audio {

// Start-up's first step of the set-up hook: from here on the engine's events reach the page.
inline void attach_app_handle(AudioEngine &engine, std::shared_ptr<AppHandle> handle) {
    std::lock_guard lock(engine.app_handle->mutex);
    engine.app_handle->value = std::make_shared<AppHandleSlot>(AppHandleSlot{std::move(handle)});
}

} // namespace zorvi::audio
