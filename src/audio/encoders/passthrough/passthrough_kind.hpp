#pragma once
// The pass-through encoder as a kind: it has no settings.
#include "audio/broadcast_pipeline/kinds.hpp"

#include <memory>

namespace zorvi::audio {

struct PassthroughKind {
    static std::unique_ptr<BroadcastEncoder> make();
};

} // namespace zorvi::audio
