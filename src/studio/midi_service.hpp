#pragma once
// The MIDI service as the engine sees it: the slot that start-up fills with the service above
// the engine, and the two start-up calls the restore makes on it.
#include "audio/engine/emitter.hpp"
#include "db/station_store.hpp"

#include <memory>

namespace zorvi::studio {
using audio::AppHandle;

// Threads: both calls on the command thread, once each, during start-up.
class MidiService {
public:
    virtual ~MidiService() = default;
    // Brings back the stored mappings and open ports; saves nothing.
    virtual void restore(std::shared_ptr<db::StationStore> store) = 0;
    // From here on a learn run can tell the page what it heard.
    virtual void set_app_handle(std::shared_ptr<AppHandle> handle) = 0;
};

} // namespace zorvi::studio
