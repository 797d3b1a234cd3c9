/*
 * Reduces the parsed fields to settings, so a `bit_depth` of 24 becomes 16, and builds the encoder
 * from them.
 */
#include "audio/encoders/wav/wav_kind.hpp"

#include "audio/encoders/wav/wav_encoder.hpp"

namespace zorvi::audio {

WavSettings WavKind::read(const WavFields &f) {
    return {f.bit_depth == 32 ? uint16_t{32} : uint16_t{16}};
}

std::unique_ptr<BroadcastEncoder> WavKind::make(WavSettings s) {
    return std::make_unique<WavEncoder>(s.bits_per_sample);
}

} // namespace zorvi::audio
