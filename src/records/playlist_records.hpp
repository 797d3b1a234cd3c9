/*
 * Defines the forms a playlist takes. PlaylistDetail holds the full content and converts to and
 * from the flat PlaylistRow, whose entries travel separately; PlaylistSummary is derived from a
 * detail, with the entries reduced to a count and a total duration. DeckPlaylistState refers to
 * its playlist by id and carries its own copies of two entries. The three JSON types bind their
 * keys to members in json_record, while the row has no JSON form.
 */
#pragma once
// A playlist as the store keeps it, its list row, its `playlists` table row, and a deck's
// position in its assigned playlist.
#include "records/enums.hpp"
#include "records/json/record.hpp"
#include "records/playlist_entry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::records {

// One row of `playlists`: enums as their wire texts.
struct PlaylistRow {
    // The field order matters: to_db_row fills the row by position.
    std::string id;
    std::string name;
    std::string description;
    std::string scope;
    std::string mode;
    std::string loop_mode;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const PlaylistRow &) const = default;
};

struct PlaylistDetail {
    std::string id;
    std::string name;
    std::string description;
    // Has no column in PlaylistRow, so a detail built by from_db_row starts with false.
    bool is_standby = false;
    PlaylistScope scope = PlaylistScope::Local;
    PlaybackMode mode = PlaybackMode::Ordered;
    LoopMode loop_mode = LoopMode::None;
    std::vector<PlaylistEntry> entries;
    // Not part of the row either: after from_db_row the index is 0 and the shuffle order empty.
    std::uint64_t current_index = 0;
    // Same form as the result of new_shuffle_order: positions in a list of entries, such as 2, 0,
    // 1 for three of them.
    std::vector<std::uint64_t> shuffle_order;
    // Unsigned here but signed in the row, so both conversions cast and from_db_row raises
    // negative values to 0.
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;

    // Compares the entries and the playing position too, not just the id. A NaN in an entry's
    // number makes a playlist unequal even to its own copy.
    bool operator==(const PlaylistDetail &) const = default;

    // Leaves out the entries, which have their own row form in PlaylistEntry::to_track_row;
    // storing only this row loses them.
    PlaylistRow to_db_row() const;
    // Enum texts that do not read give local/ordered/none.
    static PlaylistDetail from_db_row(const PlaylistRow &row, std::vector<PlaylistEntry> entries);

    static constexpr auto json_record() {
        namespace j = json;
        using P = PlaylistDetail;
        // Each key is tied to its member by hand, so a new member stays out of the JSON until it
        // is listed here.
        return j::record<P>(
            "struct PlaylistDetail", j::field("id", &P::id), j::field("name", &P::name),
            j::field("description", &P::description), j::field("isStandby", &P::is_standby),
            j::field("scope", &P::scope), j::field("mode", &P::mode),
            j::field("loopMode", &P::loop_mode), j::field("entries", &P::entries),
            j::field("currentIndex", &P::current_index).usize(),
            j::field("shuffleOrder", &P::shuffle_order), j::field("createdAt", &P::created_at),
            j::field("updatedAt", &P::updated_at));
    }
};

struct PlaylistSummary {
    std::string id;
    std::string name;
    std::string description;
    bool is_standby = false;
    PlaylistScope scope = PlaylistScope::Local;
    PlaybackMode mode = PlaybackMode::Ordered;
    LoopMode loop_mode = LoopMode::None;
    // Taken from the size of the entry list when the summary is made.
    std::uint64_t track_count = 0;
    // The sum of the entries' durations: 180.5 and 200 give 380.5, and an empty playlist gives 0.
    double total_duration_secs = 0.0;
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;

    bool operator==(const PlaylistSummary &) const = default;

    // A snapshot by value: later changes to the detail do not reach it, so it has to be made
    // again. It is also filled by position, so the order of the fields above must match.
    static PlaylistSummary from_detail(const PlaylistDetail &d);

    static constexpr auto json_record() {
        namespace j = json;
        using P = PlaylistSummary;
        return j::record<P>(
            "struct PlaylistSummary", j::field("id", &P::id), j::field("name", &P::name),
            j::field("description", &P::description), j::field("isStandby", &P::is_standby),
            j::field("scope", &P::scope), j::field("mode", &P::mode),
            j::field("loopMode", &P::loop_mode), j::field("trackCount", &P::track_count).usize(),
            j::field("totalDurationSecs", &P::total_duration_secs),
            j::field("createdAt", &P::created_at), j::field("updatedAt", &P::updated_at));
    }
};

struct DeckPlaylistState {
    std::string deck;
    std::string playlist_id;
    std::uint64_t current_index = 0;
    // Whole entries rather than positions, so a reader needs no playlist at hand to show them.
    // None is a valid state for both.
    std::optional<PlaylistEntry> current_entry;
    std::optional<PlaylistEntry> next_entry;
    bool is_pre_decoding = false;
    bool pre_decode_ready = false;

    bool operator==(const DeckPlaylistState &) const = default;

    static constexpr auto json_record() {
        namespace j = json;
        using D = DeckPlaylistState;
        return j::record<D>("struct DeckPlaylistState", j::field("deck", &D::deck),
                            j::field("playlistId", &D::playlist_id),
                            j::field("currentIndex", &D::current_index).usize(),
                            j::field("currentEntry", &D::current_entry),
                            j::field("nextEntry", &D::next_entry),
                            j::field("isPreDecoding", &D::is_pre_decoding),
                            j::field("preDecodeReady", &D::pre_decode_ready));
    }
};

} // namespace zorvi::records
