/*
 * Fallbacks for the optional calls of an output: a write in a mode it does not override fails,
 * naming the output.
 */
#include "audio/broadcast_pipeline/broadcast_output.hpp"

#include <fmt/format.h>

namespace zorvi::audio {

Result<void> BroadcastOutput::write_pcm(const TapBlock &) {
    return fail(fmt::format("{}: PCM mode not supported", output_id()));
}

Result<void> BroadcastOutput::write_encoded(std::span<const uint8_t>) {
    return fail(fmt::format("{}: encoded mode not supported", output_id()));
}

// Ignoring a title counts as success, since the PCM worker logs a warning for each failed update.
Result<void> BroadcastOutput::update_metadata(std::string_view, std::string_view) {
    return {};
}

} // namespace zorvi::audio
