/*
 * Copies one settings record and the stream's format into a libFLAC encoder through its setters.
 * It must run before the encoder is started, because libFLAC's setters refuse once it is
 * initialised.
 */
#include "audio/encoders/flac/flac_settings.hpp"

#include <FLAC/stream_encoder.h>

#include <string>

namespace zorvi::audio {

Result<void> apply_flac_settings(FlacHandle *handle, const FlacSettings &s, uint32_t sample_rate,
                                 uint32_t channels, uint32_t bits) {
    auto *e = reinterpret_cast<FLAC__StreamEncoder *>(handle);
    // Level 5 first, for the search choices the settings leave to the encoder.
    const std::string apodization(s.apodization);
    // The level is a preset that also sets mid/side, LPC order and apodization, so placed later it
    // would overwrite the values given here. The chain stops at the first setter that refuses. The
    // apodization was copied to a string because a string_view need not end in the null byte that
    // C expects.
    const bool ok = FLAC__stream_encoder_set_compression_level(e, 5) &&
                    FLAC__stream_encoder_set_channels(e, channels) &&
                    FLAC__stream_encoder_set_bits_per_sample(e, bits) &&
                    FLAC__stream_encoder_set_sample_rate(e, sample_rate) &&
                    FLAC__stream_encoder_set_blocksize(e, s.block_size) &&
                    FLAC__stream_encoder_set_do_mid_side_stereo(e, s.mid_side) &&
                    FLAC__stream_encoder_set_loose_mid_side_stereo(e, false) &&
                    FLAC__stream_encoder_set_max_lpc_order(e, s.max_lpc_order) &&
                    FLAC__stream_encoder_set_qlp_coeff_precision(e, s.qlp_coeff_precision) &&
                    FLAC__stream_encoder_set_do_qlp_coeff_prec_search(e, false) &&
                    FLAC__stream_encoder_set_apodization(e, apodization.c_str()) &&
                    FLAC__stream_encoder_set_do_escape_coding(e, false) &&
                    FLAC__stream_encoder_set_do_exhaustive_model_search(e, false);
    if (!ok)
        return fail(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)]);
    return {};
}

} // namespace zorvi::audio
