#include "lib/commands/playlist_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "audio/engine/playlist_ops.hpp"
#include "lib/commands/args.hpp"
#include "records/json/writer.hpp"
#include "records/playlist_records.hpp"

#include <optional>
#include <utility>

namespace zorvi::lib::commands {
namespace {

// Every argument is read before anything changes; the first failure is answered.
template <class T> bool take(Invocation &inv, Result<T> value, T &out) {
    if (!value) {
        respond_error(inv, value.error().text());
        return false;
    }
    out = std::move(*value);
    return true;
}

void answer_flag(Invocation &inv, bool flag) {
    inv.responder.resolve(flag ? "true" : "false");
}

template <class T> void answer_optional(Invocation &inv, const std::optional<T> &value) {
    if (!value)
        return respond_null(inv);
    respond_body(inv, records::json::to_json_string(*value));
}

bool take_deck(Invocation &inv, std::size_t &deck) {
    std::string letter;
    if (!take(inv, command_arg_string(inv.name, "deck", inv.args), letter))
        return false;
    deck = audio::playlist_deck_index(letter);
    return true;
}

} // namespace

void list_playlists(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    respond_body(inv, records::json::to_json_string(audio::list_playlists(*engine)));
}

void get_playlist(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::string id;
    if (!engine || !take(inv, command_arg_string(inv.name, "id", inv.args), id))
        return;
    answer_optional(inv, audio::get_playlist(*engine, id));
}

void create_playlist(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::string name, description;
    records::PlaylistScope scope{};
    if (!engine || !take(inv, command_arg_string(inv.name, "name", inv.args), name) ||
        !take(inv, command_arg_string(inv.name, "description", inv.args), description) ||
        !take(inv, command_arg_playlist_scope(inv.name, "scope", inv.args), scope))
        return;
    auto created = audio::create_playlist(*engine, std::move(name), std::move(description), scope);
    if (!created)
        return respond_error(inv, created.error().text());
    respond_body(inv, records::json::to_json_string(*created));
}

void delete_playlist(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::string id;
    if (!engine || !take(inv, command_arg_string(inv.name, "id", inv.args), id))
        return;
    audio::delete_playlist(*engine, id);
    respond_null(inv);
}

void update_playlist_meta(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::string id, name, description;
    if (!engine || !take(inv, command_arg_string(inv.name, "id", inv.args), id) ||
        !take(inv, command_arg_string(inv.name, "name", inv.args), name) ||
        !take(inv, command_arg_string(inv.name, "description", inv.args), description))
        return;
    answer_flag(inv,
                audio::update_playlist_meta(*engine, id, std::move(name), std::move(description)));
}

void set_playlist_mode(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::string id;
    records::PlaybackMode mode{};
    if (!engine || !take(inv, command_arg_string(inv.name, "id", inv.args), id) ||
        !take(inv, command_arg_playback_mode(inv.name, "mode", inv.args), mode))
        return;
    answer_flag(inv, audio::set_playlist_mode(*engine, id, mode));
}

void set_playlist_loop_mode(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::string id;
    records::LoopMode mode{};
    if (!engine || !take(inv, command_arg_string(inv.name, "id", inv.args), id) ||
        !take(inv, command_arg_loop_mode(inv.name, "mode", inv.args), mode))
        return;
    answer_flag(inv, audio::set_playlist_loop_mode(*engine, id, mode));
}

void set_playlist_scope(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::string id;
    records::PlaylistScope scope{};
    if (!engine || !take(inv, command_arg_string(inv.name, "id", inv.args), id) ||
        !take(inv, command_arg_playlist_scope(inv.name, "scope", inv.args), scope))
        return;
    answer_flag(inv, audio::set_playlist_scope(*engine, id, scope));
}

void add_tracks_to_playlist(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::string id;
    std::vector<records::PlaylistEntry> entries;
    if (!engine || !take(inv, command_arg_string(inv.name, "id", inv.args), id) ||
        !take(inv, command_arg<std::vector<records::PlaylistEntry>>(inv.name, "entries", inv.args),
              entries))
        return;
    answer_flag(inv, audio::add_tracks_to_playlist(*engine, id, std::move(entries)));
}

void reorder_playlist_tracks(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::string id;
    std::uint64_t from = 0, to = 0;
    if (!engine || !take(inv, command_arg_string(inv.name, "id", inv.args), id) ||
        !take(inv, command_arg_usize(inv.name, "from", inv.args), from) ||
        !take(inv, command_arg_usize(inv.name, "to", inv.args), to))
        return;
    answer_flag(inv, audio::reorder_playlist_tracks(*engine, id, from, to));
}

void remove_track_from_playlist(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::string id;
    std::uint64_t index = 0;
    if (!engine || !take(inv, command_arg_string(inv.name, "id", inv.args), id) ||
        !take(inv, command_arg_usize(inv.name, "index", inv.args), index))
        return;
    answer_flag(inv, audio::remove_track_from_playlist(*engine, id, index));
}

void set_entry_crossfade(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::string id;
    std::uint64_t index = 0;
    std::optional<records::CrossfadeEntryConfig> config;
    if (!engine || !take(inv, command_arg_string(inv.name, "playlistId", inv.args), id) ||
        !take(inv, command_arg_usize(inv.name, "index", inv.args), index) ||
        !take(inv,
              command_arg_optional<records::CrossfadeEntryConfig>(inv.name, "config", inv.args),
              config))
        return;
    answer_flag(inv, audio::set_playlist_entry_crossfade(*engine, id, index, config));
}

void set_standby_source(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::string id, kind;
    if (!engine || !take(inv, command_arg_string(inv.name, "id", inv.args), id) ||
        !take(inv, command_arg_string(inv.name, "kind", inv.args), kind))
        return;
    answer_flag(inv, audio::set_standby_source(*engine, id, kind));
}

void clear_standby_source(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    answer_flag(inv, audio::clear_standby_source(*engine));
}

void get_standby_source(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    answer_optional(inv, audio::get_standby_source(*engine));
}

void playlist_next(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::size_t deck = 0;
    if (!engine || !take_deck(inv, deck))
        return;
    audio::playlist_next(*engine, deck);
    respond_null(inv);
}

void playlist_prev(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::size_t deck = 0;
    if (!engine || !take_deck(inv, deck))
        return;
    audio::playlist_prev(*engine, deck);
    respond_null(inv);
}

void playlist_seek_to(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::size_t deck = 0;
    std::uint64_t index = 0;
    if (!engine || !take_deck(inv, deck) ||
        !take(inv, command_arg_usize(inv.name, "index", inv.args), index))
        return;
    audio::playlist_seek_to(*engine, deck, index);
    respond_null(inv);
}

void unload_playlist_from_deck(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::size_t deck = 0;
    if (!engine || !take_deck(inv, deck))
        return;
    audio::unload_playlist_from_deck(*engine, deck);
    respond_null(inv);
}

void load_playlist_to_deck(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::size_t deck = 0;
    std::string id;
    std::uint64_t start = 0;
    if (!engine || !take_deck(inv, deck) ||
        !take(inv, command_arg_string(inv.name, "playlistId", inv.args), id) ||
        !take(inv, command_arg_usize(inv.name, "startIndex", inv.args), start))
        return;
    audio::load_playlist_to_deck(*engine, deck, id, start);
    respond_null(inv);
}

void get_active_playlist_state(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    std::size_t deck = 0;
    if (!engine || !take_deck(inv, deck))
        return;
    answer_optional(inv, audio::get_active_playlist_state(*engine, deck));
}

} // namespace zorvi::lib::commands
