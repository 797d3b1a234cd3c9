/*
 * Holds the argument records for playlist commands that need more than an id, and two records that
 * address a deck. Each is a plain struct whose json_record() lists its members with their JSON
 * keys. That list is written by hand, so a new member must be added there as well to become part
 * of the JSON form. Keys are camelCase where the members are snake_case.
 */
#pragma once
// Playlists, the decks' playlists and the standby source: the argument records (the table's
// rows call the engine's playlist operations with them).
#include "app/commands/arg_records.hpp"
#include "records/enums.hpp"
#include "records/playlist_entry.hpp"

namespace zorvi::app::commands {

struct CreatePlaylistArgs {
    std::string name;
    std::string description;
    // The braces value-initialise the enum to its zero value, so a default-built record never
    // holds an indeterminate scope.
    records::PlaylistScope scope{};
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = CreatePlaylistArgs;
        return j::record<A>("CreatePlaylistArgs", j::field("name", &A::name),
                            j::field("description", &A::description), j::field("scope", &A::scope));
    }
};

// Carries the full new name and description, not a partial change: both are plain strings, so an
// empty one cannot be told apart from one left out.
struct PlaylistMetaArgs {
    std::string id;
    std::string name;
    std::string description;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = PlaylistMetaArgs;
        return j::record<A>("PlaylistMetaArgs", j::field("id", &A::id), j::field("name", &A::name),
                            j::field("description", &A::description));
    }
};

// Shares its shape with LoopModeArgs and PlaylistScopeArgs; the separate types keep the enums
// apart and give each record its own name in the JSON description.
struct PlaylistModeArgs {
    std::string id;
    records::PlaybackMode mode{};
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = PlaylistModeArgs;
        return j::record<A>("PlaylistModeArgs", j::field("id", &A::id), j::field("mode", &A::mode));
    }
};

struct LoopModeArgs {
    std::string id;
    // Value-initialised like the other enum members, so the default is the enumerator with value
    // zero, if there is one.
    records::LoopMode mode{};
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = LoopModeArgs;
        return j::record<A>("LoopModeArgs", j::field("id", &A::id), j::field("mode", &A::mode));
    }
};

struct PlaylistScopeArgs {
    std::string id;
    records::PlaylistScope scope{};
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = PlaylistScopeArgs;
        return j::record<A>("PlaylistScopeArgs", j::field("id", &A::id),
                            j::field("scope", &A::scope));
    }
};

// Taken by value in its handler, so the whole entry list can be moved on rather than copied.
struct AddTracksArgs {
    std::string id;
    std::vector<records::PlaylistEntry> entries;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = AddTracksArgs;
        return j::record<A>("AddTracksArgs", j::field("id", &A::id),
                            j::field("entries", &A::entries));
    }
};

// Both positions refer to the same playlist. They are unsigned, so the record has no negative
// value to mean a special place such as the end.
struct ReorderTracksArgs {
    std::string id;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = ReorderTracksArgs;
        return j::record<A>("ReorderTracksArgs", j::field("id", &A::id),
                            j::field("from", &A::from).usize(), j::field("to", &A::to).usize());
    }
};

// Identifies the entry by playlist and position, so the same track appearing twice in a playlist
// can still be told apart.
struct RemoveTrackArgs {
    std::string id;
    std::uint64_t index = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = RemoveTrackArgs;
        return j::record<A>("RemoveTrackArgs", j::field("id", &A::id),
                            j::field("index", &A::index).usize());
    }
};

struct EntryCrossfadeArgs {
    std::string playlist_id;
    std::uint64_t index = 0;
    // An empty optional means that the entry has no crossfade config of its own, which differs
    // from a config filled with defaults.
    std::optional<records::CrossfadeEntryConfig> config;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = EntryCrossfadeArgs;
        // The key here is playlistId, while most sibling records use plain id; a client that sends
        // id does not fill this member.
        return j::record<A>("EntryCrossfadeArgs", j::field("playlistId", &A::playlist_id),
                            j::field("index", &A::index).usize(), j::field("config", &A::config));
    }
};

struct StandbySourceArgs {
    std::string id;
    // Kept as a string rather than an enum, so the JSON description accepts any text and the value
    // has to be judged further on.
    std::string kind;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = StandbySourceArgs;
        return j::record<A>("StandbySourceArgs", j::field("id", &A::id),
                            j::field("kind", &A::kind));
    }
};

// Addresses an entry through the deck instead of a playlist id, so it depends on what that deck
// holds when the command runs.
struct DeckIndexArgs {
    std::string deck;
    std::uint64_t index = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = DeckIndexArgs;
        return j::record<A>("DeckIndexArgs", j::field("deck", &A::deck),
                            j::field("index", &A::index).usize());
    }
};

// Joins a deck with a playlist and the position to start from. The two strings have the same type,
// so take care not to swap them when building the record in code.
struct LoadPlaylistArgs {
    std::string deck;
    std::string playlist_id;
    // Zero by default, so a record built in code without it asks for the first position.
    std::uint64_t start_index = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = LoadPlaylistArgs;
        return j::record<A>("LoadPlaylistArgs", j::field("deck", &A::deck),
                            j::field("playlistId", &A::playlist_id),
                            j::field("startIndex", &A::start_index).usize());
    }
};

} // namespace zorvi::app::commands
