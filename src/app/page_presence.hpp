#pragma once
// What the shell tells the engine about the page: while an authenticated page is connected,
// its segue engine is the play queue's one consumer.
#include "app/dispatch.hpp"

namespace zorvi::app {

void set_page_connected(CommandContext &ctx, bool connected);

} // namespace zorvi::app
