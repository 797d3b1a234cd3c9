/*
 * Limits the profile's bit rate to 8..510 kbps and builds an OpusEncoder with its default random
 * source for the serial.
 */
#include "audio/encoders/opus/opus_kind.hpp"

#include "audio/encoders/opus/opus_encoder.hpp"

#include <algorithm>

namespace zorvi::audio {

OpusSettings OpusKind::read(const OpusFields &f) {
    return {std::clamp<uint32_t>(f.bitrate_kbps, 8, 510)};
}

std::unique_ptr<BroadcastEncoder> OpusKind::make(OpusSettings s) {
    return std::make_unique<OpusEncoder>(s.bitrate_kbps);
}

} // namespace zorvi::audio
