#pragma once
// What a script may do to the station: the seven operations its built-ins call. The engine's
// host implements them; the interpreter knows nothing else of the engine.
#include "platform/error.hpp"
#include "records/library_records.hpp"
#include "records/playlist_entry.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zorvi::script {

class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    // At most 200 tracks in title order without a limit in the filter.
    virtual Result<std::vector<records::Track>>
    query_library_tracks(const records::TrackFilter &filter) = 0;
    virtual Result<std::vector<records::Track>> search_library_tracks(const std::string &text) = 0;
    // Whether the playlist was found; scripts do not look.
    virtual bool add_tracks_to_playlist(std::string_view id,
                                        std::vector<records::PlaylistEntry> entries) = 0;
    virtual bool set_playlist_tracks(std::string_view id,
                                     std::vector<records::PlaylistEntry> entries) = 0;
    virtual Result<void> queue_push(records::PlaylistEntry entry) = 0;
    virtual Result<void> queue_push_urgent(records::PlaylistEntry entry) = 0;
    virtual void queue_clear() = 0;
};

} // namespace zorvi::script
