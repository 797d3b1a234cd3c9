#pragma once
// The station's smart playlists in memory, written through to the station database. The map
// lock is held only while the map is read or changed; rows are written after it is let go.
#include "db/station_db.hpp"
#include "platform/error.hpp"
#include "records/smart_playlist_records.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::studio {

class SmartPlaylistStore {
public:
    explicit SmartPlaylistStore(db::StationDb db) : db_(std::move(db)) {}
    // Every stored row, oldest first; a later row of the same id wins.
    static std::unique_ptr<SmartPlaylistStore> load_from_db(db::StationDb db);

    std::optional<records::SmartPlaylist> get(std::string_view id) const;
    // Oldest first.
    std::vector<records::SmartPlaylistSummary> list_summaries() const;
    // A failed row write (logged) is the answer of each change below, and nothing is kept.
    Result<records::SmartPlaylist> create(std::string name, std::string description);
    // A full replacement; false for an id that is not cached (nothing is written then).
    Result<bool> update(std::string_view id, records::SmartPlaylistUpdate update);
    // The row delete is issued for any id.
    Result<void> remove(std::string_view id);

private:
    db::StationDb db_;
    mutable std::mutex map_mutex_;
    std::map<std::string, records::SmartPlaylist, std::less<>> playlists_; // guarded by map_mutex_
};

} // namespace zorvi::studio
