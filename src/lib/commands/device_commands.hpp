#pragma once
// Audio device listing, the master (monitor) device and its local mute.
#include "lib/dispatch.hpp"

namespace zorvi::lib::commands {

void list_audio_devices(CommandContext &ctx, Invocation &inv);
void list_input_devices(CommandContext &ctx, Invocation &inv);
void select_output_device(CommandContext &ctx, Invocation &inv);
void set_mon_device(CommandContext &ctx, Invocation &inv);
void set_mon_enabled(CommandContext &ctx, Invocation &inv);

} // namespace zorvi::lib::commands
