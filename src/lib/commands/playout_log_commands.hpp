#pragma once
// The playout log (what went on air) and the automation log (what the automation did).
#include "lib/dispatch.hpp"

namespace zorvi::lib::commands {

void get_automation_log(CommandContext &ctx, Invocation &inv);
void clear_automation_log(CommandContext &ctx, Invocation &inv);
void append_automation_log(CommandContext &ctx, Invocation &inv);
void append_playout_log(CommandContext &ctx, Invocation &inv);
void get_playout_log(CommandContext &ctx, Invocation &inv);
void clear_playout_log(CommandContext &ctx, Invocation &inv);
void export_playout_log_csv(CommandContext &ctx, Invocation &inv);
void get_playout_log_range(CommandContext &ctx, Invocation &inv);

} // namespace zorvi::lib::commands
