/*
 * Does the file work behind the library commands: writing and reading tags, computing waveform
 * peaks and caching cover art. Cover caching also updates the engine's playlists; the others need
 * only their arguments. Failed writes come back as errors, while a failed metadata read is just an
 * empty result.
 */
#include "lib/commands/library_commands.hpp"

#include "audio/decoder/track_decoding.hpp"
#include "audio/engine/audio_engine.hpp"
#include "audio/engine/playlists.hpp"
#include "library/metadata/cover_art.hpp"
#include "library/metadata/tag_writer.hpp"

#include <string>
#include <utility>

namespace zorvi::lib::commands {

namespace {
// Applies only when the caller gives no bucket count; an explicit count, even zero, is passed on
// as it is.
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
    // The read error is dropped here, so the caller cannot tell why there is no metadata.
    if (!meta)
        return std::nullopt;
    return std::move(*meta);
}

Result<std::vector<float>> generate_waveform(const GenerateWaveformArgs &a) {
    return audio::compute_waveform_peaks(a.file_path,
                                         a.num_buckets.value_or(kDefaultWaveformBuckets));
}

Result<std::optional<std::string>> cache_playlist_track_cover_art(audio::AudioEngine &e,
                                                                  const CacheCoverArgs &a) {
    auto url = library::cover_art_data_url(a.path);
    // The cover is stored before it is returned, so the caller gets a URL only if the playlist
    // accepted it.
    if (auto stored = e.playlists->set_track_cover_art(a.id, a.path, url); !stored)
        return std::unexpected(stored.error());
    return url;
}

} // namespace zorvi::lib::commands
