#pragma once
// The playout log over the station store: without a station database a read answers an empty
// list or a header-only report, and an insert or a clear fails.
#include "db/station_store.hpp"
#include "platform/error.hpp"
#include "records/library_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::app::commands {

// Newest first; the limit goes to the database as signed 64-bit, so values above the signed
// range list everything.
std::vector<records::PlayoutLogEntry> search_playout_log(const db::StationStore &store,
                                                         std::uint64_t limit,
                                                         const std::optional<std::string> &query,
                                                         const std::optional<std::string> &start,
                                                         const std::optional<std::string> &end);
// Oldest time stamp first; both bounds inclusive and always applied.
std::vector<records::PlayoutLogEntry> playout_log_range(const db::StationStore &store,
                                                        std::string_view from, std::string_view to,
                                                        std::uint64_t limit);
// The failing statement's error, or kDatabaseNotReady without a database.
Result<void> insert_playout_entry(const db::StationStore &store, records::PlayoutLogEntry entry);
Result<void> clear_playout_rows(const db::StationStore &store);

// The CSV report of every row between the bounds, newest first; the text is built after the
// rows are read.
std::string export_playout_csv(const db::StationStore &store,
                               const std::optional<std::string> &start,
                               const std::optional<std::string> &end);

// The report text itself: header, then one line per row, every line ending in a line feed.
// Fields with a comma, a double quote or a line feed are quoted (inner quotes doubled).
std::string playout_csv_text(const std::vector<records::PlayoutLogEntry> &rows);

} // namespace zorvi::app::commands
