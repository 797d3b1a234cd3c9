#pragma once
// Pre-fade listen switches of the page. Only the deck flags for now; the headphone path that
// reads them is built later.
#include "lib/dispatch.hpp"

namespace zorvi::lib::commands {

void set_pfl(CommandContext &ctx, Invocation &inv);

} // namespace zorvi::lib::commands
