#pragma once
// The music library's records as they cross the command boundary: the track row and the playout
// log entry (written), the track edit and the track query (read from command arguments), and the
// library totals.
#include "records/json/record.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::records {

struct Track {
    std::int64_t id = 0;
    std::string path;
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::string genres_json = "[]";
    std::optional<std::uint32_t> year;
    double duration_secs = 0.0;
    std::uint32_t sample_rate = 44100;
    std::uint32_t channels = 2;
    std::uint64_t added_at = 0;
    std::optional<float> bpm;
    std::optional<std::string> musical_key;
    std::optional<double> loudness_lufs;
    std::optional<std::int64_t> energy;
    std::string mood_tags_json = "[]";
    bool explicit_content = false;
    std::string custom_tags_json = "[]";
    std::string waveform_peaks_json = "[]";

    static constexpr auto json_record() {
        namespace j = json;
        return j::record<Track>(
            "struct Track", j::field("id", &Track::id), j::field("path", &Track::path),
            j::field("title", &Track::title), j::field("artist", &Track::artist),
            j::field("album", &Track::album), j::field("genresJson", &Track::genres_json),
            j::field("year", &Track::year), j::field("durationSecs", &Track::duration_secs),
            j::field("sampleRate", &Track::sample_rate), j::field("channels", &Track::channels),
            j::field("addedAt", &Track::added_at), j::field("bpm", &Track::bpm),
            j::field("musicalKey", &Track::musical_key),
            j::field("loudnessLufs", &Track::loudness_lufs), j::field("energy", &Track::energy),
            j::field("moodTagsJson", &Track::mood_tags_json),
            j::field("explicit", &Track::explicit_content),
            j::field("customTagsJson", &Track::custom_tags_json),
            j::field("waveformPeaksJson", &Track::waveform_peaks_json));
    }
};

struct PlayoutLogEntry {
    std::string id;
    std::string timestamp_utc;
    std::string title;
    std::string artist;
    std::string album;
    double duration_secs = 0.0;
    std::string deck;
    std::string path;
    std::uint64_t played_at_unix_secs = 0;

    static constexpr auto json_record() {
        namespace j = json;
        using P = PlayoutLogEntry;
        return j::record<P>(
            "struct PlayoutLogEntry", j::field("id", &P::id),
            j::field("timestamp_utc", &P::timestamp_utc), j::field("title", &P::title),
            j::field("artist", &P::artist), j::field("album", &P::album),
            j::field("duration_secs", &P::duration_secs), j::field("deck", &P::deck),
            j::field("path", &P::path), j::field("played_at_unix_secs", &P::played_at_unix_secs));
    }
};

// One play as the repeat windows read it: the file, its artist and when it aired.
struct PlayoutPlay {
    std::string path;
    std::string artist;
    std::uint64_t played_at_unix_secs = 0;
};

// Edits of library tracks; a field without a value leaves its column unchanged.
struct TrackMetadataUpdate {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::vector<std::string>> genres;
    std::optional<std::uint32_t> year;
    std::optional<float> bpm;
    std::optional<std::string> musical_key;
    std::optional<std::int64_t> energy;
    std::optional<std::vector<std::string>> mood_tags;
    std::optional<bool> explicit_content;
    std::optional<std::vector<std::string>> custom_tags;

    static constexpr auto json_record() {
        namespace j = json;
        using U = TrackMetadataUpdate;
        // bpm is stored, so a value beyond the float range must not reach the database.
        return j::record<U>(
            "struct TrackMetadataUpdate", j::field("title", &U::title),
            j::field("artist", &U::artist), j::field("album", &U::album),
            j::field("genres", &U::genres), j::field("year", &U::year),
            j::field("bpm", &U::bpm).finite(), j::field("musicalKey", &U::musical_key),
            j::field("energy", &U::energy), j::field("moodTags", &U::mood_tags),
            j::field("explicit", &U::explicit_content), j::field("customTags", &U::custom_tags));
    }
    // The field position a member key selects (exact match), or none.
    static std::optional<std::size_t> match_field_name(std::string_view key);
};

// A tag filter of the page: tracks whose genre list holds `genre` exactly, or whose path is
// one of `paths` (the tracks the operator tagged with it).
struct TrackTagMatch {
    std::string genre;
    std::vector<std::string> paths;

    static constexpr auto json_record() {
        namespace j = json;
        using M = TrackTagMatch;
        return j::record<M>("struct TrackTagMatch", j::field("genre", &M::genre),
                            j::field("paths", &M::paths));
    }
};

// Search and paging of the track list.
struct TrackFilter {
    std::optional<std::string> query;
    std::optional<std::string> genre;
    std::optional<float> bpm_min;
    std::optional<float> bpm_max;
    std::optional<double> duration_min;
    std::optional<double> duration_max;
    std::optional<std::string> sort;
    std::optional<std::int64_t> offset;
    std::optional<std::int64_t> limit;
    // The chosen order reversed (search rank included).
    std::optional<bool> descending;
    // The path begins with one of these texts (no wildcards); an empty list matches nothing.
    std::optional<std::vector<std::string>> path_prefixes;
    std::optional<TrackTagMatch> tag_match;

    static constexpr auto json_record() {
        namespace j = json;
        using F = TrackFilter;
        return j::record<F>(
                   "struct TrackFilter", j::field("query", &F::query), j::field("genre", &F::genre),
                   j::field("bpmMin", &F::bpm_min), j::field("bpmMax", &F::bpm_max),
                   j::field("durationMin", &F::duration_min),
                   j::field("durationMax", &F::duration_max), j::field("sort", &F::sort),
                   j::field("offset", &F::offset), j::field("limit", &F::limit),
                   j::field("descending", &F::descending),
                   j::field("pathPrefixes", &F::path_prefixes), j::field("tagMatch", &F::tag_match))
            .added_after(9);
    }
    static std::optional<std::size_t> match_field_name(std::string_view key);
};

struct LibraryStats {
    std::int64_t track_count = 0;
    double total_duration_secs = 0.0;
    std::int64_t unique_artists = 0;
    std::int64_t unique_albums = 0;

    static constexpr auto json_record() {
        namespace j = json;
        using S = LibraryStats;
        return j::record<S>("struct LibraryStats", j::field("trackCount", &S::track_count),
                            j::field("totalDurationSecs", &S::total_duration_secs),
                            j::field("uniqueArtists", &S::unique_artists),
                            j::field("uniqueAlbums", &S::unique_albums));
    }
};

} // namespace zorvi::records
