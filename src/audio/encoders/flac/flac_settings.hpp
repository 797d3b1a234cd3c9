#pragma once
// The one set of FLAC encoder settings, for the FLAC broadcast encoder and the FLAC recorder.
#include "platform/error.hpp"

#include <cstdint>
#include <string_view>

namespace zorvi::audio {

struct FlacSettings {
    uint32_t block_size;          // samples per channel, fixed (only the last frame is shorter)
    bool mid_side;                // left/side, right/side and mid/side besides independent
    uint32_t max_lpc_order;       // constant, fixed and LPC subframes all allowed
    uint32_t qlp_coeff_precision; // bits of the quantised LPC coefficients
    std::string_view apodization;
    // libFLAC keeps to 4-bit Rice parameters (up to 14) on streams of up to 16 bits by itself;
    // it has no setting for it.
    uint32_t max_rice_parameter;
};

// A libFLAC stream encoder, opaque outside the .cpp files that use libFLAC (its type is an
// unnamed struct and cannot be declared ahead).
struct FlacHandle;

inline constexpr FlacSettings FLAC_SETTINGS{4096, true, 10, 15, "tukey(0.4)", 14};

// Sets `settings` on an encoder not yet started: its stream's format plus FLAC_SETTINGS. The
// encoder's own checks run when it starts.
Result<void> apply_flac_settings(FlacHandle *encoder, const FlacSettings &settings,
                                 uint32_t sample_rate, uint32_t channels, uint32_t bits);

} // namespace zorvi::audio
