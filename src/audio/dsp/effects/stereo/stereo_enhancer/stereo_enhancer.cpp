/*
 * Splits the first two channels of a frame into mid and side, scales the side by width_ and writes
 * the pair back in place. prepare() supplies the channel count that process() steps by, and the
 * parameter calls hand k_params to the shared table code. At width 0 both channels become the mid;
 * at 1 they keep their values, up to rounding.
 */
#include "audio/dsp/effects/stereo/stereo_enhancer/stereo_enhancer.hpp"

#include "audio/dsp/param_table.hpp"

namespace zorvi::audio::effects {

void StereoEnhancer::prepare(uint32_t, uint8_t channels) {
    channels_ = channels;
}

void StereoEnhancer::process(std::span<float> samples) noexcept {
    const size_t ch = channels_;
    // Mono has no side to scale, and a count of 0 must not reach the division below.
    if (ch < 2)
        return;
    const size_t frames = samples.size() / ch;
    const float width = width_;
    float *s = samples.data();
    size_t n = 0;
    if (ch == 2) {
        // Four frames at a time, the channels apart in two vectors; the same operations.
        using Quad = float __attribute__((vector_size(16)));
        for (; n + 4 <= frames; n += 4, s += 8) {
            Quad a, b;
            // Copied rather than cast: the span promises only float alignment, while a Quad wants
            // 16 bytes.
            __builtin_memcpy(&a, s, sizeof a);
            __builtin_memcpy(&b, s + 4, sizeof b);
            const Quad left = __builtin_shufflevector(a, b, 0, 2, 4, 6);
            const Quad right = __builtin_shufflevector(a, b, 1, 3, 5, 7);
            const Quad mid = (left + right) * 0.5f;
            const Quad side = (left - right) * 0.5f * width;
            const Quad out_l = mid + side, out_r = mid - side;
            // Indices 0 to 3 pick from out_l and 4 to 7 from out_r, so this restores the order L0
            // R0 L1 R1.
            a = __builtin_shufflevector(out_l, out_r, 0, 4, 1, 5);
            b = __builtin_shufflevector(out_l, out_r, 2, 6, 3, 7);
            __builtin_memcpy(s, &a, sizeof a);
            __builtin_memcpy(s + 4, &b, sizeof b);
        }
    }
    // Takes what the vector loop left, 2 of 10 stereo frames for instance, or every frame when
    // there are more than two channels. Channels past the second stay as they are.
    for (; n < frames; ++n, s += ch) {
        const float mid = (s[0] + s[1]) * 0.5f;
        const float side = (s[0] - s[1]) * 0.5f * width;
        s[0] = mid + side;
        s[1] = mid - side;
    }
}

// The tail starts with a space because range_message() puts nothing between value and tail. No
// `changed` hook is needed, since process() reads width_ on each call.
const Param<StereoEnhancer> StereoEnhancer::k_params[] = {
    {"width", &StereoEnhancer::width_, 0.0f, 3.0f, " out of 0.0..3.0"},
};

Result<void> StereoEnhancer::set_param(const std::string &name, float value) {
    return param_table::set(k_params, k_id, *this, name, value);
}

std::optional<ParamRange> StereoEnhancer::param_range(const std::string &name) const {
    return param_table::range(k_params, name);
}

std::optional<float> StereoEnhancer::get_param(const std::string &name) const {
    return param_table::get(k_params, *this, name);
}

std::vector<std::pair<std::string, float>> StereoEnhancer::params() const {
    return param_table::values(k_params, *this);
}

std::unique_ptr<DspProcessor> StereoEnhancer::clone() const {
    return std::make_unique<StereoEnhancer>(*this);
}

std::unique_ptr<DspProcessor> make_stereo_enhancer() {
    return std::make_unique<StereoEnhancer>();
}

} // namespace zorvi::audio::effects
