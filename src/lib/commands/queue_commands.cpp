#include "lib/commands/queue_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "audio/engine/play_queue.hpp"
#include "audio/playlist/playlist_store.hpp"
#include "lib/commands/args.hpp"
#include "records/json/writer.hpp"
#include "records/playlist_entry.hpp"

#include <mutex>
#include <utility>

namespace zorvi::lib::commands {
namespace {

void answer_flag(Invocation &inv, bool flag) {
    inv.responder.resolve(flag ? "true" : "false");
}

template <class Push> void push_entry(CommandContext &ctx, Invocation &inv, Push push) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto entry =
        arg_or_answer(inv, command_arg<records::PlaylistEntry>(inv.name, "entry", inv.args));
    if (!entry)
        return;
    auto done = push(*engine, std::move(*entry));
    if (!done)
        return respond_error(inv, done.error().text());
    respond_null(inv);
}

} // namespace

void queue_push(CommandContext &ctx, Invocation &inv) {
    push_entry(ctx, inv, [](audio::AudioEngine &e, records::PlaylistEntry entry) {
        return audio::queue_push(e, std::move(entry));
    });
}

void queue_push_urgent(CommandContext &ctx, Invocation &inv) {
    push_entry(ctx, inv, [](audio::AudioEngine &e, records::PlaylistEntry entry) {
        return audio::queue_push_urgent(e, std::move(entry));
    });
}

void queue_remove(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto index = arg_or_answer(inv, command_arg_usize(inv.name, "index", inv.args));
    if (!index)
        return;
    bool removed = audio::queue_remove(*engine->queue, *index);
    if (removed) {
        audio::emit_queue_changed(*engine);
        audio::persist_queue(*engine);
    }
    answer_flag(inv, removed);
}

void queue_reorder(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto from = arg_or_answer(inv, command_arg_usize(inv.name, "from", inv.args));
    if (!from)
        return;
    auto to = arg_or_answer(inv, command_arg_usize(inv.name, "to", inv.args));
    if (!to)
        return;
    bool moved = audio::queue_move_slot(*engine->queue, *from, *to);
    if (moved) {
        audio::emit_queue_changed(*engine);
        audio::persist_queue(*engine);
    }
    answer_flag(inv, moved);
}

void queue_clear(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    audio::queue_clear(*engine);
    respond_null(inv);
}

void queue_peek_next(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto head = audio::queue_peek_next(*engine->queue);
    if (!head)
        return respond_null(inv);
    respond_body(inv, records::json::to_json_string(*head));
}

void queue_load_next(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto deck = arg_or_answer(inv, command_arg_string(inv.name, "deck", inv.args));
    if (!deck)
        return;
    audio::queue_load_next(*engine, *deck);
    respond_null(inv);
}

void queue_snapshot(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    respond_body(inv, records::json::to_json_string(audio::queue_snapshot(*engine->queue)));
}

void get_gapless_config(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    records::GaplessConfig config{5000, 0, 1};
    {
        std::lock_guard lock(engine->playlists->mutex);
        if (engine->playlists->value && engine->playlists->value->store)
            config = engine->playlists->value->store->gapless.get();
    }
    respond_body(inv, records::json::to_json_string(config));
}

void set_gapless_config(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto config =
        arg_or_answer(inv, command_arg<records::GaplessConfig>(inv.name, "config", inv.args));
    if (!config)
        return;
    {
        std::lock_guard lock(engine->playlists->mutex);
        if (engine->playlists->value && engine->playlists->value->store)
            engine->playlists->value->store->gapless.set(*config);
    }
    respond_null(inv);
}

} // namespace zorvi::lib::commands
