/*
 * Converts a playlist between its full form and its table row, and condenses it into a list
 * summary. Enums travel as their wire names: to_db_row writes the text and from_db_row finds it
 * again through enum_or.
 */
#include "records/playlist_records.hpp"

namespace zorvi::records {
namespace {

// The index of the matching name is cast to E, so the names must follow the enumerators, numbered
// from 0. The match is exact, including case.
template <class E> E enum_or(std::string_view text, E fallback) {
    const auto names = json_wire_names(fallback).span();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text)
            return static_cast<E>(i);
    return fallback;
}

} // namespace

PlaylistRow PlaylistDetail::to_db_row() const {
    // Filled by position: three neighbouring fields are enum texts, so swapping two of them would
    // still compile.
    return PlaylistRow{id,
                       name,
                       description,
                       std::string(json::wire_name(scope)),
                       std::string(json::wire_name(mode)),
                       std::string(json::wire_name(loop_mode)),
                       static_cast<std::int64_t>(created_at),
                       static_cast<std::int64_t>(updated_at)};
}

PlaylistDetail PlaylistDetail::from_db_row(const PlaylistRow &row,
                                           std::vector<PlaylistEntry> entries) {
    PlaylistDetail d;
    d.id = row.id;
    d.name = row.name;
    d.description = row.description;
    d.scope = enum_or(row.scope, PlaylistScope::Local);
    d.mode = enum_or(row.mode, PlaybackMode::Ordered);
    d.loop_mode = enum_or(row.loop_mode, LoopMode::None);
    d.entries = std::move(entries);
    // A plain cast would turn -1 into 18446744073709551615, so negative times become 0.
    d.created_at = row.created_at < 0 ? 0 : static_cast<std::uint64_t>(row.created_at);
    d.updated_at = row.updated_at < 0 ? 0 : static_cast<std::uint64_t>(row.updated_at);
    return d;
}

PlaylistSummary PlaylistSummary::from_detail(const PlaylistDetail &d) {
    double total = 0.0;
    for (const auto &e : d.entries)
        total += e.duration_secs;
    return PlaylistSummary{d.id,    d.name,       d.description, d.is_standby,
                           d.scope, d.mode,       d.loop_mode,   d.entries.size(),
                           total,   d.created_at, d.updated_at};
}

} // namespace zorvi::records
