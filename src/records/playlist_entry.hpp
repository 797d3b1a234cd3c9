#pragma once
// What plays: one playlist entry with its optional crossfade override, the engine's gapless
// setting, the entry's `playlist_tracks` row form, and the shuffle of playlist orders.
#include "platform/error.hpp"
#include "records/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::records {

struct CrossfadeEntryConfig {
    std::uint32_t overlap_ms = 0;
    std::uint8_t curve = 0;

    bool operator==(const CrossfadeEntryConfig &) const = default;

    void serialize_json(json::JsonWriter &w) const;
    std::string to_json_text() const;
    static Result<CrossfadeEntryConfig> from_json_value(const json::JsonValue &v);
    static Result<CrossfadeEntryConfig> from_json_text(json::TextReader &r);

    static constexpr auto json_record() {
        namespace j = json;
        using C = CrossfadeEntryConfig;
        return j::record<C>("struct CrossfadeEntryConfig", j::field("overlapMs", &C::overlap_ms),
                            j::field("curve", &C::curve));
    }
};

// A whole stored text (the `crossfade_json` column): the value, then only white space.
Result<CrossfadeEntryConfig> parse_json_crossfade_entry_config(std::string_view text);
// Null gives none; anything else is read as a `CrossfadeEntryConfig`.
Result<std::optional<CrossfadeEntryConfig>>
value_to_option_crossfade_entry_config(const json::JsonValue &v);

struct GaplessConfig {
    std::uint32_t pre_decode_ahead_ms = 0;
    std::uint32_t overlap_ms = 0;
    std::uint8_t curve = 0;

    bool operator==(const GaplessConfig &) const = default;

    void serialize_json(json::JsonWriter &w) const;
    static Result<GaplessConfig> from_json_value(const json::JsonValue &v);

    static constexpr auto json_record() {
        namespace j = json;
        using G = GaplessConfig;
        return j::record<G>("struct GaplessConfig",
                            j::field("preDecodeAheadMs", &G::pre_decode_ahead_ms),
                            j::field("overlapMs", &G::overlap_ms), j::field("curve", &G::curve));
    }
};

// One row of `playlist_tracks`, in column order (NULL columns are none).
struct PlaylistTrackRow {
    std::int64_t rowid = 0;
    std::string playlist_id;
    std::string path;
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    double duration_secs = 0.0;
    std::optional<float> bpm;
    std::optional<float> cue_in_secs;
    std::optional<float> cue_out_secs;
    std::optional<std::string> crossfade_json;
    std::int64_t sort_order = 0;
    std::optional<std::string> cover_art;

    bool operator==(const PlaylistTrackRow &) const = default;
};

struct PlaylistEntry {
    std::string path;
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    double duration_secs = 0.0;
    std::optional<float> bpm;
    std::optional<float> cue_in_secs;
    std::optional<float> cue_out_secs;
    std::optional<CrossfadeEntryConfig> crossfade_override;
    std::optional<std::string> cover_art;
    std::optional<std::string> musical_key;
    std::optional<std::int64_t> energy;
    std::optional<double> loudness_lufs;
    double soft_score = 0.0;
    std::optional<std::uint64_t> slot_index;

    bool operator==(const PlaylistEntry &) const = default;

    void serialize_json(json::JsonWriter &w) const;
    std::string to_json_text() const;
    static Result<PlaylistEntry> from_json_value(const json::JsonValue &v);

    // The stored form: musical key, energy, loudness, score and slot are not kept.
    PlaylistTrackRow to_track_row(std::string_view playlist_id, std::int64_t position) const;
    // A stored override that does not parse is dropped: the entry loads without one.
    static PlaylistEntry from_track_row(const PlaylistTrackRow &row);

    static constexpr auto json_record() {
        namespace j = json;
        using P = PlaylistEntry;
        return j::record<P>(
            "struct PlaylistEntry", j::field("path", &P::path), j::field("title", &P::title),
            j::field("artist", &P::artist), j::field("album", &P::album),
            j::field("durationSecs", &P::duration_secs).finite(), j::field("bpm", &P::bpm).finite(),
            j::field("cueInSecs", &P::cue_in_secs).finite(),
            j::field("cueOutSecs", &P::cue_out_secs).finite(),
            j::field("crossfadeOverride", &P::crossfade_override),
            j::field("coverArt", &P::cover_art), j::field("musicalKey", &P::musical_key),
            j::field("energy", &P::energy), j::field("loudnessLufs", &P::loudness_lufs).finite(),
            j::field("softScore", &P::soft_score).finite(),
            j::field("slotIndex", &P::slot_index).usize().may_run_out());
    }
};

// Fisher-Yates from the back with unbiased draws from this thread's generator (seeded from
// the kernel). Lists of 0 or 1 items stay as they are.
template <class T> void shuffle_tracks_random(std::vector<T> &items);
// A uniform draw from 0 to `max` inclusive (rejection sampling).
std::uint64_t random_index_inclusive(std::uint64_t max);

// A fresh shuffle order of `entries`' positions; an entry whose path is `current_path` is moved
// off the first place when there is more than one entry.
std::vector<std::uint64_t> new_shuffle_order(const std::vector<PlaylistEntry> &entries,
                                             std::string_view current_path);

template <class T> void shuffle_tracks_random(std::vector<T> &items) {
    for (std::size_t i = items.size(); i-- > 1;) {
        const auto j = static_cast<std::size_t>(random_index_inclusive(i));
        if (i != j)
            std::swap(items[i], items[j]);
    }
}

} // namespace zorvi::records
