/*
 * Runs the playout log queries against the station store and builds the CSV report. The thin
 * functions adapt argument types and leave the work to the store. An export reuses the search with
 * no text query and the largest limit, then formats the rows as text, quoting fields where needed.
 */
#include "app/commands/playout_log_ops.hpp"

#include <fmt/format.h>

#include <limits>

namespace zorvi::app::commands {
namespace {

using records::PlayoutLogEntry;

// The column order must match the order of the append calls in playout_csv_text, since nothing
// else ties the two together.
constexpr std::string_view kCsvHeader = "timestamp_utc,deck,title,artist,album,duration_secs\n";

// The view points into the caller's string and copies nothing, so that string has to outlive the
// store call.
std::optional<std::string_view> view_of(const std::optional<std::string> &text) {
    if (!text)
        return std::nullopt;
    return std::string_view(*text);
}

// A lone carriage return does not need quoting in this report.
void append_field(std::string &out, std::string_view field) {
    // Plain fields are copied unquoted, which keeps the common case short; a comma, quote or
    // newline would otherwise split or garble the row.
    if (field.find_first_of(",\"\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        // A quote inside the field is doubled, so say "hi" is written as "say ""hi""" with the
        // outer quotes added around it.
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

std::vector<PlayoutLogEntry> search_playout_log(const db::StationStore &store, std::uint64_t limit,
                                                const std::optional<std::string> &query,
                                                const std::optional<std::string> &start,
                                                const std::optional<std::string> &end) {
    // The cast is signed, so a limit above the int64 maximum reaches the store as a negative
    // number.
    return store.search_playout(static_cast<std::int64_t>(limit), view_of(query), view_of(start),
                                view_of(end));
}

std::vector<PlayoutLogEntry> playout_log_range(const db::StationStore &store, std::string_view from,
                                               std::string_view to, std::uint64_t limit) {
    return store.playout_range(from, to, static_cast<std::int64_t>(limit));
}

Result<void> insert_playout_entry(const db::StationStore &store, PlayoutLogEntry entry) {
    return store.append_playout(entry);
}

Result<void> clear_playout_rows(const db::StationStore &store) {
    return store.clear_playout();
}

std::string export_playout_csv(const db::StationStore &store,
                               const std::optional<std::string> &start,
                               const std::optional<std::string> &end) {
    // The largest unsigned value means no limit here. After the cast in search_playout_log it
    // arrives as -1, so the export relies on the store reading a negative limit as no cap.
    auto rows = search_playout_log(store, std::numeric_limits<std::uint64_t>::max(), std::nullopt,
                                   start, end);
    return playout_csv_text(rows);
}

std::string playout_csv_text(const std::vector<PlayoutLogEntry> &rows) {
    std::string out(kCsvHeader);
    // The 96 bytes per row are only an estimate that saves regrowth: ten rows reserve 52 + 960 =
    // 1012 bytes, and longer rows still fit because the string grows.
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
        // The duration is rounded to one decimal, so 183.27 becomes 183.3. It holds no comma or
        // quote and needs no quoting, and the newline here ends the row.
        fmt::format_to(std::back_inserter(out), "{:.1f}\n", row.duration_secs);
    }
    return out;
}

} // namespace zorvi::app::commands
