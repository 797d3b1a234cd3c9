#include "lib/commands/pfl_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "lib/commands/args.hpp"

namespace zorvi::lib::commands {

void set_pfl(CommandContext &ctx, Invocation &inv) {
    audio::AudioEngine *engine = engine_of(ctx, inv);
    if (!engine)
        return;
    auto deck = arg_or_answer(inv, command_arg_string(inv.name, "deck", inv.args));
    if (!deck)
        return;
    auto enabled = arg_or_answer(inv, command_arg_bool(inv.name, "enabled", inv.args));
    if (!enabled)
        return;
    // Exactly "A" is deck A; every other text is deck B, as for the other deck commands.
    auto &flag = *deck == "A" ? engine->pfl->deck_a_flag : engine->pfl->deck_b_flag;
    flag.store(*enabled);
    respond_null(inv);
}

} // namespace zorvi::lib::commands
