#include "audio/dsp/effects/filters/section_cascade.hpp"

#include <algorithm>
#include <array>

namespace zorvi::audio::effects {

namespace {

using SectionCascadeLanes = float __attribute__((vector_size(32)));
using SectionCascadeLaneMask = int32_t __attribute__((vector_size(32)));

// Four stereo sections per vector, strided: vector j of V holds the lanes (left, right) of
// sections j, j + V, j + 2V, j + 3V, so a section's input is the same lanes of the vector
// before and only the first vector's takes a shuffle. Sections past the last are idle (zero
// coefficients and memory) and only ever feed idle ones. A lane of either form keeps its state
// in s1, s2 and y1: transposed direct form II (s1 = z1, s2 = z2) or the split form (s1 = u,
// s2 = z2, y1 the last output). Both forms' lanes run the same operations where they can and
// `split` picks where they differ, so each lane gets exactly its own form's result: a
// direct-form lane's y1 stays +0 and its split_a1 is 0, so it subtracts +0, which leaves every
// value as it is.
template <size_t V> struct Cascade {
    SectionCascadeLanes b0[V], b1[V], b2[V], a1[V], a2[V];
    SectionCascadeLanes split_a1[V]; // a1 in split lanes, 0 in direct-form ones
    SectionCascadeLaneMask split[V];
    bool direct[V]; // no lane in the split form
    SectionCascadeLanes s1[V], s2[V], y1[V];
    SectionCascadeLanes y[V] = {}; // this step's outputs, the next sections' inputs

    template <bool Masked>
    [[gnu::always_inline]] inline void step(float left, float right,
                                            const SectionCascadeLaneMask *active) noexcept {
        const SectionCascadeLanes in = {left, right, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        SectionCascadeLanes x[V];
        x[0] = __builtin_shufflevector(in, y[V - 1], 0, 1, 8, 9, 10, 11, 12, 13);
        for (size_t j = 1; j < V; ++j)
            x[j] = y[j - 1];
        for (size_t j = 0; j < V; ++j) {
            const SectionCascadeLanes t = b0[j] * x[j] + s1[j];
            const SectionCascadeLanes w = b1[j] * x[j] + s2[j];
            SectionCascadeLanes out, next_s1, next_y1;
            if (direct[j]) {
                // No lane in the split form: its steps, which would leave every value as it
                // is (y1 stays +0), are left out.
                out = t;
                next_s1 = w - a1[j] * out;
                next_y1 = y1[j];
            } else {
                out = t - split_a1[j] * y1[j];
                const SectionCascadeLanes tdf_s1 = w - a1[j] * out;
                next_s1 = split[j] ? w : tdf_s1;
                next_y1 = SectionCascadeLanes(SectionCascadeLaneMask(out) & split[j]);
            }
            const SectionCascadeLanes next_s2 = b2[j] * x[j] - a2[j] * out;
            if constexpr (Masked) {
                s1[j] = active[j] ? next_s1 : s1[j];
                s2[j] = active[j] ? next_s2 : s2[j];
                y1[j] = active[j] ? next_y1 : y1[j];
            } else {
                s1[j] = next_s1;
                s2[j] = next_s2;
                y1[j] = next_y1;
            }
            y[j] = out;
        }
    }
};

template <size_t V>
[[gnu::always_inline]] inline void run_vectors(std::span<const CascadeSection> sections, float *s,
                                               size_t frames) noexcept {
    constexpr size_t k_lanes = 8;
    const auto lane_of = [](size_t section, size_t channel) {
        return (section % V) * k_lanes + 2 * (section / V) + channel;
    };
    alignas(32) float f[9][V * k_lanes] = {};
    alignas(32) int32_t split[V * k_lanes] = {};
    for (size_t k = 0; k < sections.size(); ++k)
        for (size_t c = 0; c < 2; ++c) {
            const size_t lane = lane_of(k, c);
            const CascadeSection &sec = sections[k];
            const BiquadCoefficients &co = sec.split[c] ? sec.split[c]->c : sec.tdf[c]->c;
            f[0][lane] = co.b0;
            f[1][lane] = co.b1;
            f[2][lane] = co.b2;
            f[3][lane] = co.a1;
            f[4][lane] = co.a2;
            if (sec.split[c]) {
                split[lane] = -1;
                f[8][lane] = co.a1;
                f[5][lane] = sec.split[c]->u;
                f[6][lane] = sec.split[c]->z2;
                f[7][lane] = sec.split[c]->y1;
            } else {
                f[5][lane] = sec.tdf[c]->z1;
                f[6][lane] = sec.tdf[c]->z2;
            }
        }
    Cascade<V> k;
    for (size_t j = 0; j < V; ++j) {
        const size_t at = j * k_lanes;
        __builtin_memcpy(&k.b0[j], &f[0][at], sizeof(SectionCascadeLanes));
        __builtin_memcpy(&k.b1[j], &f[1][at], sizeof(SectionCascadeLanes));
        __builtin_memcpy(&k.b2[j], &f[2][at], sizeof(SectionCascadeLanes));
        __builtin_memcpy(&k.a1[j], &f[3][at], sizeof(SectionCascadeLanes));
        __builtin_memcpy(&k.a2[j], &f[4][at], sizeof(SectionCascadeLanes));
        __builtin_memcpy(&k.s1[j], &f[5][at], sizeof(SectionCascadeLanes));
        __builtin_memcpy(&k.s2[j], &f[6][at], sizeof(SectionCascadeLanes));
        __builtin_memcpy(&k.y1[j], &f[7][at], sizeof(SectionCascadeLanes));
        __builtin_memcpy(&k.split_a1[j], &f[8][at], sizeof(SectionCascadeLanes));
        __builtin_memcpy(&k.split[j], &split[at], sizeof(SectionCascadeLaneMask));
        k.direct[j] =
            std::all_of(&split[at], &split[at] + k_lanes, [](int32_t m) { return m == 0; });
    }
    const size_t depth = sections.size() - 1; // steps between a frame's first and last section
    const size_t steps = frames + depth;
    const size_t last = lane_of(depth, 0); // the last section's left lane
    auto masked = [&](size_t n) {
        SectionCascadeLaneMask active[V];
        for (size_t j = 0; j < V; ++j) {
            SectionCascadeLaneMask back; // the frame each lane is on
            for (size_t lane = 0; lane < k_lanes; ++lane)
                back[lane] = int32_t(n) - int32_t(j + lane / 2 * V);
            active[j] = (back >= 0) & (back < int32_t(frames));
        }
        const bool fresh = n < frames;
        k.template step<true>(fresh ? s[2 * n] : 0.0f, fresh ? s[2 * n + 1] : 0.0f, active);
    };
    // The vector is picked by a constant index, so the outputs stay in registers.
    auto emit = [&](size_t n) {
        alignas(32) float row[k_lanes];
        for (size_t j = 0; j < V; ++j)
            if (j == last / k_lanes)
                __builtin_memcpy(row, &k.y[j], sizeof row);
        s[2 * (n - depth)] = row[last % k_lanes];
        s[2 * (n - depth) + 1] = row[last % k_lanes + 1];
    };
    size_t n = 0;
    for (; n < std::min(depth, steps); ++n)
        masked(n);
    for (; n < frames; ++n) {
        k.template step<false>(s[2 * n], s[2 * n + 1], nullptr);
        emit(n);
    }
    for (; n < steps; ++n) {
        masked(n);
        if (n >= depth)
            emit(n);
    }
    for (size_t j = 0; j < V; ++j) {
        const size_t at = j * k_lanes;
        __builtin_memcpy(&f[5][at], &k.s1[j], sizeof(SectionCascadeLanes));
        __builtin_memcpy(&f[6][at], &k.s2[j], sizeof(SectionCascadeLanes));
        __builtin_memcpy(&f[7][at], &k.y1[j], sizeof(SectionCascadeLanes));
    }
    for (size_t i = 0; i < sections.size(); ++i)
        for (size_t c = 0; c < 2; ++c) {
            const size_t lane = lane_of(i, c);
            const CascadeSection &sec = sections[i];
            if (sec.split[c]) {
                sec.split[c]->u = f[5][lane];
                sec.split[c]->z2 = f[6][lane];
                sec.split[c]->y1 = f[7][lane];
            } else {
                sec.tdf[c]->z1 = f[5][lane];
                sec.tdf[c]->z2 = f[6][lane];
            }
        }
}

// Forms for 8-lane processors where they have them; both do the same float operations, so
// every processor gives the same bits (not under the thread sanitizer, as for the compressor).
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ZORVI_CASCADE_FORMS __attribute__((target_clones("avx2", "default")))
#else
#define ZORVI_CASCADE_FORMS
#endif

ZORVI_CASCADE_FORMS
void run_stereo(std::span<const CascadeSection> sections, float *s, size_t frames) noexcept {
    switch ((sections.size() + 3) / 4) {
    case 1:
        run_vectors<1>(sections, s, frames);
        break;
    case 2:
        run_vectors<2>(sections, s, frames);
        break;
    case 3:
        run_vectors<3>(sections, s, frames);
        break;
    case 4:
        run_vectors<4>(sections, s, frames);
        break;
    default:
        break;
    }
}

} // namespace

void run_cascade(std::span<const CascadeSection> sections, float *samples, size_t frames) noexcept {
    if (sections.empty() || sections.size() > k_cascade_sections || frames == 0)
        return;
    run_stereo(sections, samples, frames);
}

size_t SectionProcessor::process_along(std::span<float> samples,
                                       std::span<DspProcessor *const> next) noexcept {
    std::array<CascadeSection, k_cascade_sections> sections;
    size_t count = stereo_sections(sections);
    if (count == 0) {
        process(samples);
        return 0;
    }
    size_t taken = 0;
    for (DspProcessor *p : next) {
        auto *filter = dynamic_cast<SectionProcessor *>(p);
        if (filter == nullptr)
            break;
        const size_t more = filter->stereo_sections(std::span(sections).subspan(count));
        if (more == 0)
            break;
        count += more;
        ++taken;
    }
    // A lone processor's own form is quicker, and so are two lone sections one after the other.
    if (taken == 0 || count < 3) {
        process(samples);
        return 0;
    }
    run_cascade(std::span(sections).first(count), samples.data(), samples.size() / 2);
    return taken;
}

} // namespace zorvi::audio::effects
