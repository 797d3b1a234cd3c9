#pragma once
// Reading and storing the operator's settings record through the engine's station database.
#include "platform/error.hpp"
#include "records/app_settings.hpp"

#include <filesystem>

namespace zorvi::studio {

class AudioEngine;

// <Music>/Zorvi/Recordings (HOME/Music when the Music folder is unknown, else "recordings"),
// created with its parents; a failure to create is ignored.
std::filesystem::path default_recordings_dir();
// The same with "Compliance" (last fallback "compliance").
std::filesystem::path default_recorder_dir();
// The same two folders, not created (for looking into them).
std::filesystem::path default_recordings_path();
std::filesystem::path default_recorder_path();

// The stored record (defaults when there is no database, no row or an unreadable text), with
// both folders filled in when they are absent. Never fails; a failed read is logged.
records::AppSettings load_app_settings_record(AudioEngine &engine);

// Stores the whole record under "app_settings". Errors: no station database, or the write failed
// (also logged).
Result<void> save_app_settings(AudioEngine &engine, const records::AppSettings &settings);

} // namespace zorvi::studio
