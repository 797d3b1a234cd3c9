/*
 * read() reduces the field to 16 or 24, so its default of 0 gives 16; make() builds the encoder
 * from that.
 */
#include "audio/encoders/flac/flac_kind.hpp"

#include "audio/encoders/flac/flac_encoder.hpp"

namespace zorvi::audio {

FlacKindSettings FlacKind::read(const FlacFields &f) {
    return {f.bits_per_sample == 24 ? 24u : 16u};
}

std::unique_ptr<BroadcastEncoder> FlacKind::make(FlacKindSettings s) {
    return std::make_unique<FlacEncoder>(s.bits_per_sample);
}

} // namespace zorvi::audio
