/*
 * Declares the broadcast commands in one uniform shape: each takes the command context and the
 * invocation by reference and returns void. Arguments and answers therefore have to pass through
 * those two objects, and a caller cannot read success or failure from a return value.
 */
#pragma once
// Broadcast profile, start/stop, live status, stored profiles and manual now-playing.
#include "lib/dispatch.hpp"

namespace zorvi::lib::commands {

void configure_broadcast(CommandContext &ctx, Invocation &inv);
void get_broadcast_config(CommandContext &ctx, Invocation &inv);
void start_broadcast(CommandContext &ctx, Invocation &inv);
void stop_broadcast(CommandContext &ctx, Invocation &inv);
void start_broadcast_output(CommandContext &ctx, Invocation &inv);
void stop_broadcast_output(CommandContext &ctx, Invocation &inv);
void get_broadcast_status(CommandContext &ctx, Invocation &inv);
void save_broadcast_profile(CommandContext &ctx, Invocation &inv);
void load_broadcast_profile(CommandContext &ctx, Invocation &inv);
void list_broadcast_profiles(CommandContext &ctx, Invocation &inv);
void delete_broadcast_profile(CommandContext &ctx, Invocation &inv);
void broadcast_update_now_playing(CommandContext &ctx, Invocation &inv);

} // namespace zorvi::lib::commands
