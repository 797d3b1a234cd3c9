/*
 * Turns the stored app settings into one recorder command and sends it, and repairs recordings
 * left unfinished in the two recording folders. apply_recording_settings joins the building and
 * the sending. The repair shares no state with them and works on the folders alone, but has to
 * come first at start-up, before the command can lead to a new segment in a folder under repair.
 */
#include "studio/recording_settings.hpp"

#include "audio/recorder/compliance_logger.hpp"
#include "audio/recorder/master_recorder.hpp"
#include "audio/recorder/recording_repair.hpp"
#include "studio/app_settings_ops.hpp"
#include "studio/audio_engine.hpp"

#include <utility>

namespace zorvi::studio {
using audio::repair_unfinished_recordings;
using audio::same_folder;

ConfigureCompliance compliance_command_for(const records::AppSettings &settings) {
    ConfigureCompliance c;
    c.folder = settings.compliance_logger_dir ? *settings.compliance_logger_dir
                                              : default_recorder_dir().string();
    c.format = settings.compliance_logger_format;
    c.min_free_mb = settings.min_disk_free_mb;
    c.bitrate_kbps = settings.compliance_logger_bitrate;
    c.segment_minutes = settings.compliance_logger_segment_mins;
    c.retention_days = settings.compliance_logger_retention_days;
    c.enabled = settings.compliance_logger_enabled;
    return c;
}

Result<void> send_compliance_command(const platform::Sender<RecorderCommand> &commands,
                                     ConfigureCompliance command) {
    // The channel handle arrives const, so the send goes through a local copy of it.
    platform::Sender<RecorderCommand> sender = commands;
    if (sender.send(RecorderCommand{std::move(command)}) != platform::SendStatus::Ok)
        return fail("Failed to send ConfigureCompliance: sending on a disconnected channel");
    // Success means the command was accepted by the channel, not that the recorder has acted on it
    // yet.
    return {};
}

Result<void> apply_recording_settings(AudioEngine &engine, const records::AppSettings &settings) {
    // An engine without a recorder gives the same error text as a closed channel, so callers have
    // one failure to handle.
    if (!engine.recorder)
        return fail("Failed to send ConfigureCompliance: sending on a disconnected channel");
    return send_compliance_command(engine.recorder->command_sender(),
                                   compliance_command_for(settings));
}

void repair_recording_folders(const records::AppSettings &settings) {
    const std::filesystem::path program = settings.program_recording_dir
                                              ? *settings.program_recording_dir
                                              : default_recordings_path().string();
    const std::filesystem::path compliance = settings.compliance_logger_dir
                                                 ? *settings.compliance_logger_dir
                                                 : default_recorder_path().string();
    repair_unfinished_recordings(program);
    // When both settings lead to one folder, it is repaired once, not twice.
    if (!same_folder(program, compliance))
        repair_unfinished_recordings(compliance);
}

} // namespace zorvi::studio
