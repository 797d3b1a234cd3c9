#include "lib/commands/library_commands.hpp"

#include "audio/decoder/track_decoding.hpp"
#include "audio/engine/library_ops.hpp"
#include "audio/engine/playlist_ops.hpp"
#include "lib/commands/args.hpp"
#include "lib/frame.hpp"
#include "library/metadata/cover_art.hpp"
#include "library/metadata/tag_writer.hpp"
#include "library/metadata/track_metadata.hpp"
#include "records/json/writer.hpp"

#include <string>
#include <utility>

namespace zorvi::lib::commands {

namespace {

constexpr std::uint32_t kDefaultWaveformBuckets = 800;

// Answers a library result: its JSON, or the error text.
template <class T> void respond_result(Invocation &inv, const Result<T> &r) {
    if (!r)
        return respond_error(inv, r.error().text());
    respond_body(inv, records::json::to_json_string(*r));
}

void respond_flag(Invocation &inv, const Result<bool> &r) {
    if (!r)
        return respond_error(inv, r.error().text());
    inv.responder.resolve(*r ? "true" : "false");
}

void respond_count(Invocation &inv, const Result<std::uint64_t> &r) {
    if (!r)
        return respond_error(inv, r.error().text());
    inv.responder.resolve(std::to_string(*r));
}

// Reads a path argument; false after answering the error.
bool read_path(Invocation &inv, std::string_view key, std::string &out) {
    auto v = command_arg_string(inv.name, key, inv.args);
    if (!v) {
        respond_error(inv, v.error().text());
        return false;
    }
    out = std::move(*v);
    return true;
}

bool check_path(Invocation &inv, const std::string &path) {
    auto ok = validate_file_path(path);
    if (!ok) {
        respond_error(inv, ok.error().text());
        return false;
    }
    return true;
}

// Reads and checks one path argument; false after answering the error.
bool checked_path(Invocation &inv, std::string_view key, std::string &out) {
    return read_path(inv, key, out) && check_path(inv, out);
}

} // namespace

void scan_folder(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    std::string folder;
    if (!checked_path(inv, "folderPath", folder))
        return;
    audio::spawn_library_scan(*engine, {std::move(folder)});
    respond_null(inv);
}

void scan_paths(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto paths = arg_or_answer(inv, command_arg_string_list(inv.name, "paths", inv.args));
    if (!paths)
        return;
    for (const auto &p : *paths)
        if (!check_path(inv, p))
            return;
    audio::spawn_library_scan(*engine, std::move(*paths));
    respond_null(inv);
}

void get_library_tracks(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto filter =
        arg_or_answer(inv, command_arg<records::TrackFilter>(inv.name, "filter", inv.args));
    if (!filter)
        return;
    respond_result(inv, audio::query_library_tracks(*engine, *filter));
}

void search_library(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto query = arg_or_answer(inv, command_arg_string(inv.name, "query", inv.args));
    if (!query)
        return;
    respond_result(inv, audio::search_library_tracks(*engine, *query));
}

void get_track_by_path(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    std::string path;
    if (!checked_path(inv, "path", path))
        return;
    respond_result(inv, audio::get_track_by_path(*engine, path));
}

void delete_track_from_library(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    std::string path;
    if (!checked_path(inv, "path", path))
        return;
    respond_flag(inv, audio::delete_track_from_library(*engine, path));
}

void relocate_library_track(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    std::string from, to;
    if (!read_path(inv, "oldPath", from) || !read_path(inv, "newPath", to))
        return;
    if (!check_path(inv, from) || !check_path(inv, to))
        return;
    respond_flag(inv, audio::relocate_library_track(*engine, from, to));
}

void get_missing_library_tracks(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    respond_result(inv, audio::get_missing_library_tracks(*engine));
}

void relocate_library_folder(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    std::string from, to;
    if (!read_path(inv, "oldFolder", from) || !read_path(inv, "newFolder", to))
        return;
    if (!check_path(inv, from) || !check_path(inv, to))
        return;
    respond_count(inv, audio::relocate_library_folder(*engine, from, to));
}

void set_library_track_waveform(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    std::string path;
    if (!read_path(inv, "path", path))
        return;
    // Stored values: a number beyond the float range is refused, not kept as infinity.
    auto peaks =
        arg_or_answer(inv, command_arg<std::vector<float>>(inv.name, "peaks", inv.args,
                                                           records::json::Hint{.finite = true}));
    if (!peaks)
        return;
    if (!check_path(inv, path))
        return;
    respond_flag(inv, audio::set_library_track_waveform(*engine, path, *peaks));
}

void update_library_track(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto id = arg_or_answer(inv, command_arg_i64(inv.name, "id", inv.args));
    if (!id)
        return;
    auto update =
        arg_or_answer(inv, command_arg<records::TrackMetadataUpdate>(inv.name, "update", inv.args));
    if (!update)
        return;
    respond_flag(inv, audio::update_library_track(*engine, *id, *update));
}

void bulk_update_library_tracks(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto ids = arg_or_answer(inv, command_arg_i64_list(inv.name, "ids", inv.args));
    if (!ids)
        return;
    auto update =
        arg_or_answer(inv, command_arg<records::TrackMetadataUpdate>(inv.name, "update", inv.args));
    if (!update)
        return;
    respond_count(inv, audio::bulk_update_library_tracks(*engine, *ids, *update));
}

void get_library_stats(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    respond_result(inv, audio::get_library_stats(*engine));
}

void get_library_genres(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    respond_result(inv, audio::get_library_genres(*engine));
}

void tag_audio_file(CommandContext &, Invocation &inv) {
    std::string path;
    if (!read_path(inv, "path", path))
        return;
    library::AudioTagValues values;
    for (auto [key, field] :
         {std::pair{"title", &values.title}, std::pair{"artist", &values.artist},
          std::pair{"album", &values.album}, std::pair{"genre", &values.genre}}) {
        auto v = arg_or_answer(inv, command_arg_optional_string(inv.name, key, inv.args));
        if (!v)
            return;
        *field = std::move(*v);
    }
    auto year = arg_or_answer(inv, command_arg_optional_u32(inv.name, "year", inv.args));
    if (!year)
        return;
    values.year = *year;
    auto cover =
        arg_or_answer(inv, command_arg_optional_string(inv.name, "coverArtBase64", inv.args));
    if (!cover)
        return;
    if (!check_path(inv, path))
        return;
    // A picture that does not decode (or is over the size cap) is left out silently.
    if (*cover)
        values.picture = library::parse_cover_art_argument(**cover);
    auto written = library::write_audio_tags(path, values);
    if (!written)
        return respond_error(inv, written.error().text());
    respond_null(inv);
}

void get_file_metadata(CommandContext &, Invocation &inv) {
    std::string path;
    if (!checked_path(inv, "path", path))
        return;
    auto meta = library::read_track_metadata(path);
    if (!meta)
        return respond_null(inv);
    respond_body(inv, records::json::to_json_string(*meta));
}

void get_cover_art(CommandContext &, Invocation &inv) {
    std::string path;
    if (!checked_path(inv, "path", path))
        return;
    auto url = library::cover_art_data_url(path);
    if (!url)
        return respond_null(inv);
    inv.responder.resolve(json_string_text(*url));
}

void cache_playlist_track_cover_art(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto id = arg_or_answer(inv, command_arg_string(inv.name, "id", inv.args));
    if (!id)
        return;
    std::string path;
    if (!checked_path(inv, "path", path))
        return;
    auto url = library::cover_art_data_url(path);
    audio::set_playlist_track_cover_art(*engine, *id, path, url);
    if (!url)
        return respond_null(inv);
    inv.responder.resolve(json_string_text(*url));
}

void generate_waveform(CommandContext &, Invocation &inv) {
    std::string path;
    if (!read_path(inv, "filePath", path))
        return;
    auto buckets = arg_or_answer(inv, command_arg_optional_u32(inv.name, "numBuckets", inv.args));
    if (!buckets)
        return;
    if (!check_path(inv, path))
        return;
    auto peaks = audio::compute_waveform_peaks(path, buckets->value_or(kDefaultWaveformBuckets));
    if (!peaks)
        return respond_error(inv, peaks.error().text());
    records::json::JsonWriter w;
    records::json::json_write_f32_vec(w, *peaks);
    respond_body(inv, std::move(w).finish());
}

} // namespace zorvi::lib::commands
