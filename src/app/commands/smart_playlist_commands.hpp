/*
 * Defines the shape of the JSON arguments for the create, update and harmonic commands. Each
 * record names its JSON fields in json_record next to the members they fill, and the command
 * functions below take the filled record by value.
 */
#pragma once
// Smart playlists: the argument records and the calls of the table's rows.
#include "app/commands/arg_records.hpp"
#include "platform/error.hpp"
#include "records/playlist_entry.hpp"
#include "records/smart_playlist_records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zorvi::studio {
class AudioEngine;
}

namespace zorvi::app::commands {

struct CreateSmartPlaylistArgs {
    std::string name;
    std::string description;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = CreateSmartPlaylistArgs;
        return j::record<A>("CreateSmartPlaylistArgs", j::field("name", &A::name),
                            j::field("description", &A::description));
    }
};

struct UpdateSmartPlaylistArgs {
    std::string id;
    // Nested record: the changes sit under their own "payload" key, apart from the id that selects
    // the playlist.
    records::SmartPlaylistUpdate payload;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = UpdateSmartPlaylistArgs;
        return j::record<A>("UpdateSmartPlaylistArgs", j::field("id", &A::id),
                            j::field("payload", &A::payload));
    }
};

struct HarmonicArgs {
    std::string current_key;
    std::vector<records::PlaylistEntry> pool;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = HarmonicArgs;
        // The JSON key is "currentKey" although the member is current_key. The quoted text is what
        // callers send, so a renamed member must leave it alone.
        return j::record<A>("HarmonicArgs", j::field("currentKey", &A::current_key),
                            j::field("pool", &A::pool));
    }
};

Result<records::SmartPlaylist> create_smart_playlist_command(studio::AudioEngine &e,
                                                             CreateSmartPlaylistArgs a);
Result<bool> update_smart_playlist_command(studio::AudioEngine &e, UpdateSmartPlaylistArgs a);
std::optional<records::PlaylistEntry> next_harmonic_track_command(HarmonicArgs a);

} // namespace zorvi::app::commands
