/*
 * Records the page's connection state in the engine, or does nothing without one.
 */
#include "app/page_presence.hpp"

#include "studio/audio_engine.hpp"

namespace zorvi::app {

void set_page_connected(CommandContext &ctx, bool connected) {
    if (ctx.engine)
        ctx.engine->page_consumes_queue.store(connected);
}

} // namespace zorvi::app
