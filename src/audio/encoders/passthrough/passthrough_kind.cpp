/*
 * Builds a PassthroughEncoder on its defaults; configure supplies the stream format later.
 */
#include "audio/encoders/passthrough/passthrough_kind.hpp"

#include "audio/encoders/passthrough/passthrough_encoder.hpp"

namespace zorvi::audio {

std::unique_ptr<BroadcastEncoder> PassthroughKind::make() {
    return std::make_unique<PassthroughEncoder>();
}

} // namespace zorvi::audio
