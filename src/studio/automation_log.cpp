/*
 * Passes the audio engine's automation log calls straight to the station store, which does the
 * reading, clearing and appending and whose results, failures included, come back unchanged.
 */
#include "db/station_store.hpp"
#include "platform/clock.hpp"
#include "studio/audio_engine.hpp"

#include <string>

namespace zorvi::studio {

std::vector<records::AutomationLogEntry> AudioEngine::get_automation_log(std::int64_t limit) {
    return station_store->automation_log(limit);
}

Result<void> AudioEngine::clear_automation_log() {
    return station_store->clear_automation();
}

Result<void> AudioEngine::log_automation_event(std::string_view rule_id,
                                               std::string_view station_id,
                                               std::string_view trigger_type,
                                               std::string_view action_type,
                                               std::string_view result, bool success) {
    // The entry gets its time here, in UTC, at the moment of the call. The views are copied into
    // strings, so the record does not depend on the caller's buffers.
    return station_store->append_automation(records::NewAutomationLogEntry{
        std::string(rule_id), std::string(station_id), platform::now_rfc3339_utc(),
        std::string(trigger_type), std::string(action_type), std::string(result), success});
}

} // namespace zorvi::studio
