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
constexpr std::uint32_t kDefaultWaveformBuckets = 800;
} // namespace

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
    return std::move(*meta);
}

Result<std::vector<float>> generate_waveform(const GenerateWaveformArgs &a) {
    return audio::compute_waveform_peaks(a.file_path,
                                         a.num_buckets.value_or(kDefaultWaveformBuckets));
}

Result<std::optional<std::string>> cache_playlist_track_cover_art(studio::AudioEngine &e,
                                                                  const CacheCoverArgs &a) {
    auto url = library::cover_art_data_url(a.path);
    if (auto stored = e.playlists->set_track_cover_art(a.id, a.path, url); !stored)
        return std::unexpected(stored.error());
    return url;
}

// The rows of the command set for this area (lib/commands/command_table.hpp).
constexpr CommandEntry kLibraryRows[] = {
    // Music library
    row("bulk_update_library_tracks", Sync,
        &adapt<+[](studio::AudioEngine &e, const BulkUpdateArgs &a) {
            return e.library->bulk_update(a.ids, a.update);
        }>),
    row("count_library_tracks", Sync, &adapt<+[](studio::AudioEngine &e, const FilterArg &a) {
            return e.library->count(a.filter);
        }>),
    row("delete_track_from_library", Sync, &adapt<+[](studio::AudioEngine &e, const PathArg &a) {
            return e.library->delete_track(a.path);
        }>),
    row("get_library_genres", Sync,
        &adapt<+[](studio::AudioEngine &e) { return e.library->genres(); }>),
    row("get_library_stats", Sync,
        &adapt<+[](studio::AudioEngine &e) { return e.library->stats(); }>),
    row("get_library_tracks", Sync, &adapt<+[](studio::AudioEngine &e, const FilterArg &a) {
            return e.library->query(a.filter);
        }>),
    row("get_missing_library_tracks", Sync,
        &adapt<+[](studio::AudioEngine &e) { return e.library->missing(); }>),
    row("get_track_by_path", Sync, &adapt<+[](studio::AudioEngine &e, const PathArg &a) {
            return e.library->track_by_path(a.path);
        }>),
    row("relocate_library_folder", Sync,
        &adapt<+[](studio::AudioEngine &e, const RelocateFolderArgs &a) {
            return e.library->relocate_folder(a.old_folder, a.new_folder);
        }>),
    row("relocate_library_track", Sync,
        &adapt<+[](studio::AudioEngine &e, const RelocateTrackArgs &a) {
            return e.library->relocate_track(a.old_path, a.new_path);
        }>),
    row("scan_folder", Sync, &adapt<+[](studio::AudioEngine &e, FolderPathArg a) {
            e.library->scan({std::move(a.folder_path)});
        }>),
    row("scan_paths", Sync,
        &adapt<+[](studio::AudioEngine &e, PathsArg a) { e.library->scan(std::move(a.paths)); }>),
    row("search_library", Sync, &adapt<+[](studio::AudioEngine &e, const QueryArg &a) {
            return e.library->search(a.query);
        }>),
    row("set_library_track_waveform", Sync,
        &adapt<+[](studio::AudioEngine &e, const WaveformArgs &a) {
            return e.library->set_waveform(a.path, a.peaks);
        }>),
    row("update_library_track", Sync, &adapt<+[](studio::AudioEngine &e, const UpdateTrackArgs &a) {
            return e.library->update(a.id, a.update);
        }>),
    // File work on the blocking pool
    row("cache_playlist_track_cover_art", Async, &adapt<&cache_playlist_track_cover_art>),
    row("generate_waveform", Async, &adapt<&generate_waveform>),
    row("get_cover_art", Async,
        &adapt<+[](const PathArg &a) { return library::cover_art_data_url(a.path); }>),
    row("get_file_metadata", Async, &adapt<&get_file_metadata>),
    row("tag_audio_file", Async, &adapt<&tag_audio_file>),
};

std::span<const CommandEntry> library_rows() noexcept {
    return kLibraryRows;
}

} // namespace zorvi::app::commands
