/*
 * Runs the playout log's reads and writes on the station database and builds its CSV report. Each
 * database operation locks the slot, checks that it holds a database and then makes a single call.
 * The export reuses the search with no text filter and the largest limit, then formats the
 * returned rows with the lock already released.
 */
#include "lib/commands/playout_log_ops.hpp"

#include <fmt/format.h>

#include <limits>
#include <mutex>

namespace zorvi::lib::commands {
namespace {

using records::PlayoutLogEntry;

constexpr std::string_view kCsvHeader = "timestamp_utc,deck,title,artist,album,duration_secs\n";

// Keeps "not given" apart from an empty text. The view borrows the string inside `text`, so that
// optional must outlive it.
std::optional<std::string_view> view_of(const std::optional<std::string> &text) {
    if (!text)
        return std::nullopt;
    return std::string_view(*text);
}

// A lone carriage return does not need quoting in this report.
void append_field(std::string &out, std::string_view field) {
    // Plain fields are copied as they are. Otherwise the field is wrapped and inner quotes are
    // doubled: Hello, "World" becomes "Hello, ""World""".
    if (field.find_first_of(",\"\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

std::vector<PlayoutLogEntry> search_playout_log(const PlayoutLogSlot &slot, std::uint64_t limit,
                                                const std::optional<std::string> &query,
                                                const std::optional<std::string> &start,
                                                const std::optional<std::string> &end) {
    // Locked before the check, so the database cannot be taken out of the slot between the check
    // and the query.
    std::lock_guard lock(slot.mutex);
    if (!slot.value)
        return {};
    return slot.value->db.playout_log_search(static_cast<std::int64_t>(limit), view_of(query),
                                             view_of(start), view_of(end));
}

std::vector<PlayoutLogEntry> playout_plays_since(const PlayoutLogSlot &slot,
                                                 std::uint64_t unix_secs) {
    std::lock_guard lock(slot.mutex);
    if (!slot.value)
        return {};
    return slot.value->db.playout_log_since(static_cast<std::int64_t>(unix_secs));
}

std::vector<PlayoutLogEntry> playout_log_range(const PlayoutLogSlot &slot, std::string_view from,
                                               std::string_view to, std::uint64_t limit) {
    std::lock_guard lock(slot.mutex);
    if (!slot.value)
        return {};
    return slot.value->db.playout_log_range(from, to, static_cast<std::int64_t>(limit));
}

void insert_playout_entry(const PlayoutLogSlot &slot, PlayoutLogEntry entry) {
    std::lock_guard lock(slot.mutex);
    // With an empty slot the entry is silently dropped.
    if (slot.value)
        slot.value->db.playout_log_insert(entry);
}

void clear_playout_rows(const PlayoutLogSlot &slot) {
    std::lock_guard lock(slot.mutex);
    if (slot.value)
        slot.value->db.playout_log_clear();
}

std::string export_playout_csv(const PlayoutLogSlot &slot, const std::optional<std::string> &start,
                               const std::optional<std::string> &end) {
    // The largest unsigned value turns into -1 in the search's signed cast, which lifts the limit.
    // The search locks the slot itself, so it must not be locked here as well.
    auto rows = search_playout_log(slot, std::numeric_limits<std::uint64_t>::max(), std::nullopt,
                                   start, end);
    return playout_csv_text(rows);
}

std::string playout_csv_text(const std::vector<PlayoutLogEntry> &rows) {
    std::string out(kCsvHeader);
    // Only an estimate to save reallocations: ten rows reserve 960 bytes beyond the header, and
    // longer rows simply make the string grow.
    out.reserve(kCsvHeader.size() + rows.size() * 96);
    for (const PlayoutLogEntry &row : rows) {
        append_field(out, row.timestamp_utc);
        out += ',';
        append_field(out, row.deck);
        out += ',';
        append_field(out, row.title);
        out += ',';
        append_field(out, row.artist);
        out += ',';
        append_field(out, row.album);
        out += ',';
        // One decimal, so 183.46 is written as 183.5. The format uses a point whatever the locale,
        // so the number needs no quoting. It is the last column and ends the line.
        fmt::format_to(std::back_inserter(out), "{:.1f}\n", row.duration_secs);
    }
    return out;
}

} // namespace zorvi::lib::commands
