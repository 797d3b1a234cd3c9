#pragma once
// The engine's library operations: each locks the library slot, answers "Library not ready"
// while it is empty, and otherwise runs one library operation with the slot held.
#include "audio/engine/audio_engine.hpp"
#include "library/library_db.hpp"
#include "library/scan.hpp"
#include "platform/error.hpp"
#include "records/library_records.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvi::audio {

// The content of the engine's library slot once library.db is open.
struct LibraryDbSlot {
    library::LibraryDb db;
};

inline constexpr const char *kLibraryNotReady = "Library not ready";

// The restore's library step: opens `<zorvi_dir>/library.db` into the library slot, or logs
// "[library] Failed to open database: {}" and leaves the slot empty for the run.
void open_engine_library(AudioEngine &engine, const std::string &zorvi_dir);

// Scan hooks over the engine's library and application-handle slots (shared, not copied).
library::ScanHooks library_scan_hooks(std::shared_ptr<SharedSlot<LibraryDbSlot>> library,
                                      std::shared_ptr<SharedSlot<AppHandleSlot>> app_handle);
// Starts one scan thread for `paths` and returns at once.
void spawn_library_scan(AudioEngine &engine, std::vector<std::string> paths);

Result<records::LibraryStats> get_library_stats(AudioEngine &engine);
Result<std::optional<records::Track>> get_track_by_path(AudioEngine &engine,
                                                        const std::string &path);
Result<std::vector<std::string>> get_library_genres(AudioEngine &engine);
Result<std::vector<records::Track>> query_library_tracks(AudioEngine &engine,
                                                         const records::TrackFilter &filter);
Result<std::vector<records::Track>> search_library_tracks(AudioEngine &engine,
                                                          const std::string &query);
Result<bool> update_library_track(AudioEngine &engine, std::int64_t id,
                                  const records::TrackMetadataUpdate &update);
// Stops at the first failure; earlier ids keep their changes.
Result<std::uint64_t> bulk_update_library_tracks(AudioEngine &engine,
                                                 std::span<const std::int64_t> ids,
                                                 const records::TrackMetadataUpdate &update);
Result<bool> delete_track_from_library(AudioEngine &engine, const std::string &path);
Result<std::vector<std::string>> get_missing_library_tracks(AudioEngine &engine);
Result<bool> set_library_track_waveform(AudioEngine &engine, const std::string &path,
                                        std::span<const float> peaks);
Result<bool> relocate_library_track(AudioEngine &engine, const std::string &old_path,
                                    const std::string &new_path);
Result<std::uint64_t> relocate_library_folder(AudioEngine &engine, const std::string &old_folder,
                                              const std::string &new_folder);

} // namespace zorvi::audio
