#pragma once
// From a smart playlist to playable entries: one library query per rule group, soft scores,
// a stable best-first order, per-group counts and no path twice; then one fallback step.
#include "library/library_db.hpp"
#include "platform/error.hpp"
#include "records/playlist_entry.hpp"
#include "records/smart_playlist_records.hpp"
#include "studio/content/smart_playlist_store.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace zorvi::studio {

using Entries = std::vector<records::PlaylistEntry>;

// Both sides fully lower-cased; greaterThan, lessThan and between never match.
bool text_condition_matches(std::string_view text, records::RuleOperator op,
                            std::string_view value);
// The sum of the weights of the soft conditions that match.
double score_candidate(const library::CandidateTrack &candidate,
                       std::span<const records::RuleCondition> soft);

// The rules evaluation at `now_ms` (the day-count cutoffs); the first error ends it.
Result<Entries> build_smart_playlist_sql(const records::SmartPlaylist &playlist,
                                         const library::LibraryDb &library, std::uint64_t now_ms);

// Collects one playlist (rules or script).
using Collect = std::function<Result<Entries>(const records::SmartPlaylist &)>;

// The playlist by id ("Smart playlist '{}' not found"), collected; when that yields nothing,
// the fallback's collection (an unknown fallback gives nothing). Only one step is taken.
Result<Entries> resolve_smart_playlist(const SmartPlaylistStore &store, std::string_view id,
                                       const Collect &collect);

} // namespace zorvi::studio
