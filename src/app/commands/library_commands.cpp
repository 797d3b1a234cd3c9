/*
 * Runs the music library's commands. The handlers in the unnamed namespace mostly unpack an
 * argument record and make one call on the engine's library, while the file-work handlers read or
 * write audio files through the metadata and decoder functions. The table registers the library
 * calls as Sync and the file work as Async. cache_playlist_track_cover_art joins both sides: it
 * reads a cover from a file and stores it with a playlist's track. The handlers do not check paths
 * themselves; that is left to check() in the argument records.
 */
#include "app/commands/library_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "audio/decoder/track_decoding.hpp"
#include "library/metadata/cover_art.hpp"
#include "library/metadata/tag_writer.hpp"
#include "studio/audio_engine.hpp"
#include "studio/content/library.hpp"
#include "studio/content/playlist_store.hpp"

#include <string>
#include <utility>

namespace zorvi::app::commands {

namespace {
// Used only when the caller gives no bucket count; an explicit 0 counts as given and is passed on
// as 0.
constexpr std::uint32_t kDefaultWaveformBuckets = 800;

// Commands that are one call of the library.
auto bulk_update_library_tracks(studio::AudioEngine &e, const BulkUpdateArgs &a) {
    // One update goes to the library together with the whole id list, in a single call. The auto
    // return type is deduced from the body, so these handlers must be defined above the table that
    // takes their addresses.
    return e.library->bulk_update(a.ids, a.update);
}

auto count_library_tracks(studio::AudioEngine &e, const FilterArg &a) {
    return e.library->count(a.filter);
}

auto delete_track_from_library(studio::AudioEngine &e, const PathArg &a) {
    return e.library->delete_track(a.path);
}

auto get_library_genres(studio::AudioEngine &e) {
    return e.library->genres();
}

auto get_library_stats(studio::AudioEngine &e) {
    return e.library->stats();
}

auto get_library_tracks(studio::AudioEngine &e, const FilterArg &a) {
    return e.library->query(a.filter);
}

auto get_missing_library_tracks(studio::AudioEngine &e) {
    return e.library->missing();
}

auto get_track_by_path(studio::AudioEngine &e, const PathArg &a) {
    return e.library->track_by_path(a.path);
}

auto relocate_library_folder(studio::AudioEngine &e, const RelocateFolderArgs &a) {
    // The old folder goes first and the new one second; both are strings, so a swap would compile
    // and relocate the wrong way round.
    return e.library->relocate_folder(a.old_folder, a.new_folder);
}

auto relocate_library_track(studio::AudioEngine &e, const RelocateTrackArgs &a) {
    return e.library->relocate_track(a.old_path, a.new_path);
}

// The braces make a one-element list, so a single folder goes through the same scan call as
// scan_paths.
void scan_folder(studio::AudioEngine &e, FolderPathArg a) {
    e.library->scan({std::move(a.folder_path)});
}

// Takes its argument by value so that the list can be moved into the scan without copying the
// strings. No result is returned, so the answer says nothing of what was found.
void scan_paths(studio::AudioEngine &e, PathsArg a) {
    e.library->scan(std::move(a.paths));
}

auto search_library(studio::AudioEngine &e, const QueryArg &a) {
    return e.library->search(a.query);
}

// Stores peaks that the caller already has; generate_waveform computes them but does not store
// them.
auto set_library_track_waveform(studio::AudioEngine &e, const WaveformArgs &a) {
    return e.library->set_waveform(a.path, a.peaks);
}

auto update_library_track(studio::AudioEngine &e, const UpdateTrackArgs &a) {
    return e.library->update(a.id, a.update);
}

// Needs no engine, since the cover is looked up by the file's path and not in the library.
auto get_cover_art(const PathArg &a) {
    return library::cover_art_data_url(a.path);
}

} // namespace

// Gathers the given tags into one set of values and writes them in a single call. A field that was
// not given stays an empty optional, which keeps it distinct from an empty string.
Result<void> tag_audio_file(const TagFileArgs &a) {
    library::AudioTagValues values;
    values.title = a.title;
    values.artist = a.artist;
    values.album = a.album;
    values.genre = a.genre;
    values.year = a.year;
    // A picture that does not decode (or is over the size cap) is left out silently.
    if (a.cover_art_base64)
        values.picture = library::parse_cover_art_argument(*a.cover_art_base64);
    return library::write_audio_tags(a.path, values);
}

std::optional<library::FileMetadata> get_file_metadata(const PathArg &a) {
    auto meta = library::read_track_metadata(a.path);
    if (!meta)
        return std::nullopt;
    // `meta` is local and not used again, so its value is moved out instead of copied.
    return std::move(*meta);
}

Result<std::vector<float>> generate_waveform(const GenerateWaveformArgs &a) {
    // The file is named by path alone, so a waveform can be made for a file that is not in the
    // library.
    return audio::compute_waveform_peaks(a.file_path,
                                         a.num_buckets.value_or(kDefaultWaveformBuckets));
}

Result<std::optional<std::string>> cache_playlist_track_cover_art(studio::AudioEngine &e,
                                                                  const CacheCoverArgs &a) {
    auto url = library::cover_art_data_url(a.path);
    // The cover is stored before it is returned, so the caller gets it only when the store
    // accepted it; a failed store answers its error instead. The value is stored as it came,
    // without a test for a file that has no cover.
    if (auto stored = e.playlists->set_track_cover_art(a.id, a.path, url); !stored)
        return std::unexpected(stored.error());
    return url;
}

// The rows of the command set for this area (app/commands/command_table.hpp).
constexpr CommandEntry kLibraryRows[] = {
    // Music library
    row("bulk_update_library_tracks", Sync, &adapt<&bulk_update_library_tracks>),
    row("count_library_tracks", Sync, &adapt<&count_library_tracks>),
    row("delete_track_from_library", Sync, &adapt<&delete_track_from_library>),
    row("get_library_genres", Sync, &adapt<&get_library_genres>),
    row("get_library_stats", Sync, &adapt<&get_library_stats>),
    row("get_library_tracks", Sync, &adapt<&get_library_tracks>),
    row("get_missing_library_tracks", Sync, &adapt<&get_missing_library_tracks>),
    row("get_track_by_path", Sync, &adapt<&get_track_by_path>),
    row("relocate_library_folder", Sync, &adapt<&relocate_library_folder>),
    row("relocate_library_track", Sync, &adapt<&relocate_library_track>),
    row("scan_folder", Sync, &adapt<&scan_folder>),
    row("scan_paths", Sync, &adapt<&scan_paths>),
    row("search_library", Sync, &adapt<&search_library>),
    row("set_library_track_waveform", Sync, &adapt<&set_library_track_waveform>),
    row("update_library_track", Sync, &adapt<&update_library_track>),
    // File work on the blocking pool
    row("cache_playlist_track_cover_art", Async, &adapt<&cache_playlist_track_cover_art>),
    row("generate_waveform", Async, &adapt<&generate_waveform>),
    row("get_cover_art", Async, &adapt<&get_cover_art>),
    row("get_file_metadata", Async, &adapt<&get_file_metadata>),
    row("tag_audio_file", Async, &adapt<&tag_audio_file>),
};

// Refers to the static array above, so the span can be kept for as long as the program runs.
std::span<const CommandEntry> library_rows() noexcept {
    return kLibraryRows;
}

} // namespace zorvi::app::commands
