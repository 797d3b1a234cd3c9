/*
 * Clamps the profile's raw bit rate and quality into range before they reach an Mp3Encoder; a rate
 * of 500 becomes 320.
 */
#include "audio/encoders/mp3/mp3_kind.hpp"

#include "audio/encoders/mp3/mp3_encoder.hpp"

#include <algorithm>

namespace zorvi::audio {

Mp3Settings Mp3Kind::read(const Mp3Fields &f) {
    return {std::clamp<uint32_t>(f.bitrate_kbps, 32, 320), std::min<uint8_t>(f.quality, 9)};
}

std::unique_ptr<BroadcastEncoder> Mp3Kind::make(Mp3Settings s) {
    return std::make_unique<Mp3Encoder>(s.bitrate_kbps, s.quality);
}

} // namespace zorvi::audio
