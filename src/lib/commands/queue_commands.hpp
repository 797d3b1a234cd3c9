#pragma once
// The play queue and the gapless setting.
#include "lib/dispatch.hpp"

namespace zorvi::lib::commands {

void queue_push(CommandContext &ctx, Invocation &inv);
void queue_push_urgent(CommandContext &ctx, Invocation &inv);
void queue_remove(CommandContext &ctx, Invocation &inv);
void queue_reorder(CommandContext &ctx, Invocation &inv);
void queue_clear(CommandContext &ctx, Invocation &inv);
void queue_peek_next(CommandContext &ctx, Invocation &inv);
void queue_load_next(CommandContext &ctx, Invocation &inv);
void queue_snapshot(CommandContext &ctx, Invocation &inv);
void get_gapless_config(CommandContext &ctx, Invocation &inv);
void set_gapless_config(CommandContext &ctx, Invocation &inv);

} // namespace zorvi::lib::commands
