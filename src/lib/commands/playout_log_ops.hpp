#pragma once
// The playout log over the engine's playout-log slot: the slot is locked for as long as the
// database is used (then the connection lock inside), and an empty slot (no station database)
// answers an empty list, a header-only report or no change. Nothing here reports an error.
#include "audio/engine/audio_engine.hpp"
#include "audio/engine/station_db_slot.hpp"
#include "records/library_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::lib::commands {

using PlayoutLogSlot = audio::SharedSlot<audio::StationDbSlot>;

// Newest first; the limit goes to the database as signed 64-bit, so values above the signed
// range list everything.
std::vector<records::PlayoutLogEntry> search_playout_log(const PlayoutLogSlot &slot,
                                                         std::uint64_t limit,
                                                         const std::optional<std::string> &query,
                                                         const std::optional<std::string> &start,
                                                         const std::optional<std::string> &end);
// Oldest play first.
std::vector<records::PlayoutLogEntry> playout_plays_since(const PlayoutLogSlot &slot,
                                                          std::uint64_t unix_secs);
// Oldest time stamp first; both bounds inclusive and always applied.
std::vector<records::PlayoutLogEntry> playout_log_range(const PlayoutLogSlot &slot,
                                                        std::string_view from, std::string_view to,
                                                        std::uint64_t limit);
void insert_playout_entry(const PlayoutLogSlot &slot, records::PlayoutLogEntry entry);
void clear_playout_rows(const PlayoutLogSlot &slot);

// The CSV report of every row between the bounds, newest first; the text is built after the
// locks are released.
std::string export_playout_csv(const PlayoutLogSlot &slot, const std::optional<std::string> &start,
                               const std::optional<std::string> &end);

// The report text itself: header, then one line per row, every line ending in a line feed.
// Fields with a comma, a double quote or a line feed are quoted (inner quotes doubled).
std::string playout_csv_text(const std::vector<records::PlayoutLogEntry> &rows);

} // namespace zorvi::lib::commands
