#pragma once
// Handing the operator's compliance-logger settings to the master recorder.
#include "audio/recorder/master_recorder.hpp"
#include "platform/channel.hpp"
#include "platform/error.hpp"
#include "records/app_settings.hpp"

namespace zorvi::studio {
using audio::ConfigureCompliance;
using audio::RecorderCommand;

class AudioEngine;

// The recorder's command for these settings; an absent folder becomes default_recorder_dir()
// (which creates it), a stored one is taken as it is.
ConfigureCompliance compliance_command_for(const records::AppSettings &settings);

// Sends the command, waiting while the channel is full. Fails with "Failed to send
// ConfigureCompliance: {}" once the recorder thread is gone; callers drop that text.
Result<void> send_compliance_command(const platform::Sender<RecorderCommand> &commands,
                                     ConfigureCompliance command);

// Both steps on the engine's recorder. Takes no engine lock.
Result<void> apply_recording_settings(AudioEngine &engine, const records::AppSettings &settings);

// Start-up, before the recorder settings are applied: the unfinished recordings of the last run
// in the programme and compliance folders (the settings' own, else the defaults) get their
// final names.
void repair_recording_folders(const records::AppSettings &settings);

} // namespace zorvi::studio
