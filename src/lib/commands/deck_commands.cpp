#include "lib/commands/deck_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "audio/engine/deck_transport.hpp"
#include "lib/commands/args.hpp"
#include "lib/frame.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

namespace zorvi::lib::commands {

namespace {

float unit_clamp(float v) {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// The frame shared by the transport commands: pick the deck, apply `op`, announce the result.
template <class Op> void transport(CommandContext &ctx, Invocation &inv, Op op) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto deck_text = arg_or_answer(inv, command_arg_string(inv.name, "deck", inv.args));
    if (!deck_text)
        return;
    auto deck = engine->deck_for(*deck_text);
    if (!op(*deck))
        return;
    audio::emit_deck_state_changed(*engine->app_handle, *deck, audio::deck_label_for(*deck_text));
    respond_null(inv);
}

} // namespace

void load_track(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto deck = arg_or_answer(inv, command_arg_string(inv.name, "deck", inv.args));
    if (!deck)
        return;
    auto path = arg_or_answer(inv, command_arg_string(inv.name, "path", inv.args));
    if (!path)
        return;
    auto auto_play = arg_or_answer(inv, command_arg_optional_bool(inv.name, "autoPlay", inv.args));
    if (!auto_play)
        return;
    if (auto ok = validate_file_path(*path); !ok)
        return respond_error(inv, ok.error().text());
    engine->load_track(*deck, std::move(*path), auto_play->value_or(false));
    respond_null(inv);
}

void play_deck(CommandContext &ctx, Invocation &inv) {
    transport(ctx, inv, [](audio::DeckState &d) {
        d.play();
        return true;
    });
}

void pause_deck(CommandContext &ctx, Invocation &inv) {
    transport(ctx, inv, [](audio::DeckState &d) {
        d.pause();
        return true;
    });
}

void stop_deck(CommandContext &ctx, Invocation &inv) {
    transport(ctx, inv, [](audio::DeckState &d) {
        d.stop();
        return true;
    });
}

void seek_deck(CommandContext &ctx, Invocation &inv) {
    transport(ctx, inv, [&](audio::DeckState &d) {
        auto secs = arg_or_answer(inv, command_arg_f64(inv.name, "positionSecs", inv.args));
        if (!secs)
            return false;
        d.seek_seconds(*secs > 0.0 ? *secs : 0.0); // NaN and negatives seek to the start
        return true;
    });
}

void unload_deck(CommandContext &ctx, Invocation &inv) {
    transport(ctx, inv, [](audio::DeckState &d) {
        d.unload();
        return true;
    });
}

void set_master_volume(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto value = arg_or_answer(inv, command_arg_finite_f32(inv.name, "value", inv.args));
    if (!value)
        return;
    {
        std::lock_guard lock(engine->gains->mutex);
        engine->gains->master_gain = unit_clamp(*value);
    }
    // Outside the mixer lock: the session writer takes it again.
    engine->persist_session_state();
    respond_null(inv);
}

void set_deck_volume(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto deck = arg_or_answer(inv, command_arg_string(inv.name, "deck", inv.args));
    if (!deck)
        return;
    auto value = arg_or_answer(inv, command_arg_finite_f32(inv.name, "value", inv.args));
    if (!value)
        return;
    {
        std::lock_guard lock(engine->gains->mutex);
        (deck_of(*deck) == Deck::A ? engine->gains->deck_a_gain : engine->gains->deck_b_gain) =
            unit_clamp(*value);
    }
    engine->persist_session_state();
    respond_null(inv);
}

void set_crossfader(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto position = arg_or_answer(inv, command_arg_finite_f32(inv.name, "position", inv.args));
    if (!position)
        return;
    auto curve = arg_or_answer(inv, command_arg_u8(inv.name, "curve", inv.args));
    if (!curve)
        return;
    {
        std::lock_guard lock(engine->gains->mutex);
        engine->gains->crossfader = unit_clamp(*position);
        engine->gains->crossfader_curve = *curve;
    }
    engine->persist_session_state();
    respond_null(inv);
}

void preview_segue(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    if (!arg_or_answer(inv, command_arg_string(inv.name, "playlistId", inv.args)))
        return;
    if (!arg_or_answer(inv, command_arg_usize(inv.name, "fromIndex", inv.args)))
        return;
    respond_error(inv, "Segue preview not yet fully implemented");
}

} // namespace zorvi::lib::commands
