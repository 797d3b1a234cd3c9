#pragma once
// Repeat windows: entries whose file or artist was played too recently are left out, unless
// that would leave nothing.
#include "records/library_records.hpp"
#include "records/playlist_entry.hpp"
#include "records/smart_playlist_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::studio {

inline constexpr const char *kSmartPlaylistLogTarget = "app_lib::audio::smart_playlist";

struct RecentPlay {
    std::string path;
    std::optional<std::string> artist; // none for an empty artist text
    std::uint64_t played_at_unix_secs = 0;
};

std::vector<RecentPlay> collect_recent_plays(std::vector<records::PlayoutPlay> entries);

// The history the windows need, in minutes: the larger of the track window (0 when absent)
// and the artist window.
std::uint32_t history_window_mins(const records::PlaybackBehaviour &behaviour);

// Paths and artists compare byte for byte; a play stamped in the future has age 0. When every
// entry is blocked (or there are none) the list comes back whole, with one warning.
std::vector<records::PlaylistEntry>
filter_by_repeat_windows(std::vector<records::PlaylistEntry> entries,
                         const records::PlaybackBehaviour &behaviour,
                         const std::vector<RecentPlay> &plays, std::uint64_t now_unix_secs);

} // namespace zorvi::studio
