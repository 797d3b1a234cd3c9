#pragma once
// The operator's settings record.
#include "lib/dispatch.hpp"

namespace zorvi::lib::commands {

void get_settings(CommandContext &ctx, Invocation &inv);
void save_settings(CommandContext &ctx, Invocation &inv);

} // namespace zorvi::lib::commands
