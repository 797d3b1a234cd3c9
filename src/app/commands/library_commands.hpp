/*
 * Defines the JSON arguments of the library commands and declares the file-work handlers.
 * json_record binds the JSON keys to members, and structs that carry file paths also have a
 * check() that runs check_path on them and returns the first error. Reading and checking are
 * separate steps: check() needs the members to be filled already. The handlers that make a single
 * library call are not declared here, because they are private to the source file.
 */
#pragma once
// The music library's commands: scans, listing and search, edits and relocations, and the
// file-work commands that read or write tags, covers and waveforms (on the blocking pool).
#include "app/commands/arg_records.hpp"
#include "library/metadata/track_metadata.hpp"
#include "records/library_records.hpp"

namespace zorvi::studio {
// Only references to the engine appear below, so its full definition is not needed.
class AudioEngine;
}

namespace zorvi::app::commands {

struct FolderPathArg {
    std::string folder_path;
    // Returns the error of check_path unchanged, so a path is worded the same way whichever
    // command refuses it.
    Result<void> check() const { return check_path(folder_path); }
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<FolderPathArg>("FolderPathArg",
                                        j::field("folderPath", &FolderPathArg::folder_path));
    }
};

struct PathsArg {
    std::vector<std::string> paths;
    // Stops at the first path that fails: with three paths and a bad second one, the third is not
    // looked at and the second one's error is returned. An empty list passes.
    Result<void> check() const {
        for (const auto &p : paths)
            if (auto ok = check_path(p); !ok)
                return ok;
        return {};
    }
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<PathsArg>("PathsArg", j::field("paths", &PathsArg::paths));
    }
};

struct FilterArg {
    // The filter is a record of its own, nested under the key `filter`; both the listing and the
    // count take it, so they accept the same conditions.
    records::TrackFilter filter;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<FilterArg>("FilterArg", j::field("filter", &FilterArg::filter));
    }
};

// Has no check(), because the text is a search term and not a path.
struct QueryArg {
    std::string query;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<QueryArg>("QueryArg", j::field("query", &QueryArg::query));
    }
};

// Both paths are read before either is checked.
struct RelocateTrackArgs {
    std::string old_path;
    std::string new_path;
    // The old path is checked first, so when both are bad the caller sees the error for the old
    // one.
    Result<void> check() const {
        if (auto ok = check_path(old_path); !ok)
            return ok;
        return check_path(new_path);
    }
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = RelocateTrackArgs;
        return j::record<A>("RelocateTrackArgs", j::field("oldPath", &A::old_path),
                            j::field("newPath", &A::new_path));
    }
};

// The folder counterpart of RelocateTrackArgs, with the same order of checks but its own JSON
// keys.
struct RelocateFolderArgs {
    std::string old_folder;
    std::string new_folder;
    Result<void> check() const {
        if (auto ok = check_path(old_folder); !ok)
            return ok;
        return check_path(new_folder);
    }
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = RelocateFolderArgs;
        return j::record<A>("RelocateFolderArgs", j::field("oldFolder", &A::old_folder),
                            j::field("newFolder", &A::new_folder));
    }
};

struct WaveformArgs {
    std::string path;
    // Stored values: a number beyond the float range is refused, not kept as infinity.
    std::vector<float> peaks;
    // Only the path is checked here; the rule on the peaks is applied by finite() as they are
    // read.
    Result<void> check() const { return check_path(path); }
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = WaveformArgs;
        return j::record<A>("WaveformArgs", j::field("path", &A::path),
                            j::field("peaks", &A::peaks).finite());
    }
};

// Names the track by its id and not by a path, so there is no check().
struct UpdateTrackArgs {
    std::int64_t id = 0;
    records::TrackMetadataUpdate update;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = UpdateTrackArgs;
        return j::record<A>("UpdateTrackArgs", j::field("id", &A::id),
                            j::field("update", &A::update));
    }
};

struct BulkUpdateArgs {
    // The tracks that all get the same `update`; an empty list is not refused by this struct.
    std::vector<std::int64_t> ids;
    records::TrackMetadataUpdate update;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = BulkUpdateArgs;
        return j::record<A>("BulkUpdateArgs", j::field("ids", &A::ids),
                            j::field("update", &A::update));
    }
};

// Only the path is a plain member; the tags are optional, so a caller can send just the ones it
// wants to pass on.
struct TagFileArgs {
    std::string path;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> genre;
    std::optional<std::uint32_t> year;
    // Still encoded text at this point; tag_audio_file has it parsed.
    std::optional<std::string> cover_art_base64;
    // Covers the path alone, so a bad picture does not make the command fail here.
    Result<void> check() const { return check_path(path); }
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = TagFileArgs;
        return j::record<A>("TagFileArgs", j::field("path", &A::path), j::field("title", &A::title),
                            j::field("artist", &A::artist), j::field("album", &A::album),
                            j::field("genre", &A::genre), j::field("year", &A::year),
                            j::field("coverArtBase64", &A::cover_art_base64));
    }
};

// `id` and `path` together name the track in the playlist store, and `path` is also the file the
// cover is read from.
struct CacheCoverArgs {
    std::string id;
    std::string path;
    Result<void> check() const { return check_path(path); }
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = CacheCoverArgs;
        return j::record<A>("CacheCoverArgs", j::field("id", &A::id), j::field("path", &A::path));
    }
};

// Uses the key `filePath`, while the other single-file structs here use `path`.
struct GenerateWaveformArgs {
    std::string file_path;
    // Left empty, it makes generate_waveform fall back to its default count.
    std::optional<std::uint32_t> num_buckets;
    Result<void> check() const { return check_path(file_path); }
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = GenerateWaveformArgs;
        return j::record<A>("GenerateWaveformArgs", j::field("filePath", &A::file_path),
                            j::field("numBuckets", &A::num_buckets));
    }
};

// File work (no engine).
Result<void> tag_audio_file(const TagFileArgs &a);
// A file that cannot be read answers null, not its error.
std::optional<library::FileMetadata> get_file_metadata(const PathArg &a);
// Returns the peaks to the caller only; keeping them takes a separate set_library_track_waveform
// command.
Result<std::vector<float>> generate_waveform(const GenerateWaveformArgs &a);
// An error and a missing value are different answers: the Result carries a failed store, the
// optional inside it the cover.
Result<std::optional<std::string>> cache_playlist_track_cover_art(studio::AudioEngine &e,
                                                                  const CacheCoverArgs &a);

} // namespace zorvi::app::commands
