#pragma once
// What the shell tells the engine about the page: while an authenticated page is connected,
// its segue engine is the play queue's one consumer.
#include "lib/dispatch.hpp"

namespace zorvi::lib {

void set_page_connected(CommandContext &ctx, bool connected);

} // namespace zorvi::lib
