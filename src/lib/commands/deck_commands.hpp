/*
 * Declares one handler per deck or mixer command. All share one signature, so they can be called
 * alike: the context leads to the engine, and the invocation carries the arguments and takes the
 * answer.
 */
#pragma once
// Deck transport and mixer levers of the page.
#include "lib/dispatch.hpp"

namespace zorvi::lib::commands {

void load_track(CommandContext &ctx, Invocation &inv);
void play_deck(CommandContext &ctx, Invocation &inv);
void pause_deck(CommandContext &ctx, Invocation &inv);
void stop_deck(CommandContext &ctx, Invocation &inv);
void seek_deck(CommandContext &ctx, Invocation &inv);
void unload_deck(CommandContext &ctx, Invocation &inv);
void set_master_volume(CommandContext &ctx, Invocation &inv);
void set_deck_volume(CommandContext &ctx, Invocation &inv);
void set_crossfader(CommandContext &ctx, Invocation &inv);
void preview_segue(CommandContext &ctx, Invocation &inv);

} // namespace zorvi::lib::commands
