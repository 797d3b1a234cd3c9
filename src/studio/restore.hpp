#pragma once
// Start-up: attach the page's handle, open the station and library databases and bring the
// stored queue and session back; close: write the queue and session once more.
#include "db/station_db.hpp"
#include "records/session_state.hpp"
#include "studio/app_handle.hpp"
#include "studio/audio_engine.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace zorvi::studio {
using audio::AppHandle;

// `data_dir_flag` is the command line's data folder, when given. A station database that
// fails to open is logged and the steps needing it are skipped; the rest runs.
void restore_at_startup(AudioEngine &engine, std::shared_ptr<AppHandle> handle,
                        const std::optional<std::filesystem::path> &data_dir_flag);

// Hands an open zorvi.db to the engine's station store.
void adopt_station_db(AudioEngine &engine, db::StationDb db);

// Mixer, then deck A's and deck B's track and position, each under its own lock.
records::SessionState session_snapshot(AudioEngine &engine);

// The live session writer: the snapshot handed to the settings writer under "session_state".
void persist_session_text(AudioEngine &engine);

// Writes the queue and the session to the station database; without one, nothing happens.
// "[flush] All state flushed to DB" is logged only when every write succeeded; false when one
// failed (each failure is logged by the store).
bool flush_state_to_db(AudioEngine &engine);

// The close request's engine work, in order: the flush above, then a broadcast still on air is
// stopped while the programme recording and the compliance logger are finished, waiting at most
// 3 s in all, then both databases are checkpointed. The flush's line is logged after the
// checkpoints, and only when the writes and the checkpoints all succeeded; false otherwise.
bool close_at_exit(AudioEngine &engine);
// zorvi.db and library.db each with its write-ahead log copied into the main file and emptied
// (wal_checkpoint(TRUNCATE)); the handles stay open. A failure is logged and answers false.
bool checkpoint_databases(AudioEngine &engine);

} // namespace zorvi::studio
