/*
 * Reads, clears and appends automation log entries in the station database. All three methods hold
 * the slot's lock from the check for a database to the end of the call, so the database cannot be
 * swapped in between and the calls do not overlap.
 */
#include "audio/engine/audio_engine.hpp"
#include "audio/engine/station_db_slot.hpp"
#include "platform/clock.hpp"

#include <mutex>
#include <string>

namespace zorvi::audio {

std::vector<records::AutomationLogEntry> AudioEngine::get_automation_log(std::int64_t limit) {
    std::lock_guard lock(station_db->mutex);
    if (!station_db->value)
        return {};
    return station_db->value->db.automation_log_get(limit);
}

void AudioEngine::clear_automation_log() {
    std::lock_guard lock(station_db->mutex);
    if (station_db->value)
        station_db->value->db.automation_log_clear();
}

void AudioEngine::log_automation_event(std::string_view rule_id, std::string_view station_id,
                                       std::string_view trigger_type, std::string_view action_type,
                                       std::string_view result, bool success) {
    std::lock_guard lock(station_db->mutex);
    if (!station_db->value)
        return;
    // The time is read under the lock, so entries are stamped in the order they are inserted.
    station_db->value->db.automation_log_insert(records::NewAutomationLogEntry{
        std::string(rule_id), std::string(station_id), platform::now_rfc3339_utc(),
        std::string(trigger_type), std::string(action_type), std::string(result), success});
}

} // namespace zorvi::audio
