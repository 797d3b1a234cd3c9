#pragma once
// Filter processors made only of second-order sections in series. A stereo block runs through
// the sections of such a processor and of the filter processors right after it as one
// cascade, skewed in time (section k on frame n while section k+1 is on frame n-1), so the
// sections' recursions overlap instead of each waiting for the one before it.
#include <cstddef>
#include <span>

#include "audio/dsp/chain/dsp_processor.hpp"
#include "audio/dsp/effects/filters/biquad.hpp"

namespace zorvi::audio::effects {

// One stereo section lent to a cascade: its left and right states, in one of the two forms.
struct CascadeSection {
    Biquad *tdf[2] = {nullptr, nullptr};
    SplitBiquad *split[2] = {nullptr, nullptr};
};

class SectionProcessor : public DspProcessor {
public:
    // A stereo block through this processor and the filter processors that follow it in
    // `next`, as long as they lend sections and the cascade has room.
    size_t process_along(std::span<float> samples,
                         std::span<DspProcessor *const> next) noexcept final;

    // The sections a stereo block of this processor runs through, in order, written to the
    // front of `out`; 0 when the block must run on its own (not stereo, more sections than
    // `out` holds, or nothing to filter).
    virtual size_t stereo_sections(std::span<CascadeSection> out) noexcept = 0;
};

// The most sections one cascade runs (four vectors of four stereo sections).
inline constexpr size_t k_cascade_sections = 16;

// Interleaved stereo through the sections in order; each section does its own form's
// operations in its order, so the result equals running the sections one after the other.
void run_cascade(std::span<const CascadeSection> sections, float *samples, size_t frames) noexcept;

} // namespace zorvi::audio::effects
