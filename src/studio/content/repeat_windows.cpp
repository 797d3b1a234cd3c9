/*
 * Reduces the play history to the latest time per file and per artist, then drops playlist entries
 * whose latest play falls inside the configured window. collect_recent_plays shapes the records,
 * history_window_mins gives the reach they need, and filter_by_repeat_windows fills its lookups
 * through note and tests entries through played_within. The two windows work independently, and an
 * absent one blocks nothing.
 */
#include "studio/content/repeat_windows.hpp"

#include "platform/log.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zorvi::studio {
namespace {

// The most recent play time of each key: an entry is blocked when that play is inside the
// window, so one lookup per entry is enough.
using LatestPlays = std::unordered_map<std::string_view, std::uint64_t>;

// Plays may come in any order, since the larger time wins. The key is a view, so its text must
// outlive the map; here the caller's plays hold it.
void note(LatestPlays &latest, std::string_view key, std::uint64_t at) {
    auto [it, inserted] = latest.try_emplace(key, at);
    if (!inserted)
        it->second = std::max(it->second, at);
}

bool played_within(const LatestPlays &latest, std::string_view key, std::uint32_t window_mins,
                   std::uint64_t now) {
    auto it = latest.find(key);
    if (it == latest.end())
        return false;
    // Without the clamp, a future stamp would wrap the unsigned subtraction into a huge age and
    // let the entry through.
    const std::uint64_t age = it->second >= now ? 0 : now - it->second;
    // A 60 minute window blocks a play 3599 seconds old but not one 3600 seconds old; a window of
    // 0 blocks nothing.
    return age < static_cast<std::uint64_t>(window_mins) * 60;
}

} // namespace

std::vector<RecentPlay> collect_recent_plays(std::vector<records::PlayoutPlay> entries) {
    std::vector<RecentPlay> plays;
    plays.reserve(entries.size());
    for (auto &e : entries) {
        RecentPlay p{std::move(e.path), std::nullopt, e.played_at_unix_secs};
        if (!e.artist.empty())
            p.artist = std::move(e.artist);
        plays.push_back(std::move(p));
    }
    return plays;
}

std::uint32_t history_window_mins(const records::PlaybackBehaviour &behaviour) {
    const std::uint32_t track = behaviour.track_repeat_mins.value_or(0);
    if (behaviour.artist_repeat_mins && *behaviour.artist_repeat_mins > track)
        return *behaviour.artist_repeat_mins;
    return track;
}

std::vector<records::PlaylistEntry>
filter_by_repeat_windows(std::vector<records::PlaylistEntry> entries,
                         const records::PlaybackBehaviour &behaviour,
                         const std::vector<RecentPlay> &plays, std::uint64_t now_unix_secs) {
    LatestPlays by_path;
    LatestPlays by_artist;
    for (const auto &p : plays) {
        if (behaviour.track_repeat_mins)
            note(by_path, p.path, p.played_at_unix_secs);
        if (behaviour.artist_repeat_mins && p.artist)
            note(by_artist, *p.artist, p.played_at_unix_secs);
    }
    auto blocked = [&](const records::PlaylistEntry &e) {
        if (behaviour.track_repeat_mins &&
            played_within(by_path, e.path, *behaviour.track_repeat_mins, now_unix_secs))
            return true;
        return e.artist && behaviour.artist_repeat_mins &&
               played_within(by_artist, *e.artist, *behaviour.artist_repeat_mins, now_unix_secs);
    };
    // Tested before erasing, because the fallback has to return the untouched pool.
    if (!std::all_of(entries.begin(), entries.end(), blocked)) {
        std::erase_if(entries, blocked);
        return entries;
    }
    log::warn(kSmartPlaylistLogTarget,
              "[smart_playlist] All candidates blocked by repeat windows; returning full pool");
    return entries;
}

} // namespace zorvi::studio
