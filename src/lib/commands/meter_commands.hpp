#pragma once
// Level meters and audio performance counters.
#include "lib/dispatch.hpp"

namespace zorvi::lib::commands {

void get_meter(CommandContext &ctx, Invocation &inv);
void get_audio_performance_metrics(CommandContext &ctx, Invocation &inv);

} // namespace zorvi::lib::commands
