/*
 * Passes the page's connection state to an engine flag, or does nothing without an engine.
 */
#include "lib/page_presence.hpp"

#include "audio/engine/audio_engine.hpp"

namespace zorvi::lib {

void set_page_connected(CommandContext &ctx, bool connected) {
    if (ctx.engine)
        ctx.engine->page_consumes_queue.store(connected);
}

} // namespace zorvi::lib
