/*
 * Silences each channel while its peak envelope stays below a threshold, fading it in and out
 * through a cycle of closed, attack, open, hold and release. derive turns the times in
 * milliseconds into per-sample steps, and process packs these with the linear threshold into one
 * GateStep per block. Envelope, phase, gain and hold count live in a ChannelGate and carry over
 * between blocks. Stereo takes a faster route while neither channel's gain is moving and returns
 * to single steps at a crossing; other channel counts run one channel after another.
 */
#include "audio/dsp/effects/dynamics/noise_gate/noise_gate.hpp"

#include <algorithm>
#include <cmath>

#include "audio/dsp/param_table.hpp"

namespace zorvi::audio::effects {

namespace {

// Truncates to whole samples: 50 ms at 48000 Hz gives 2400. Both bounds are checked before the
// cast because converting a float outside the range of uint32_t is undefined.
uint32_t hold_samples(float hold_ms, float rate) noexcept {
    const float n = std::trunc(hold_ms * 0.001f * rate);
    // The negated compare sends NaN to 0 as well.
    if (!(n > 0.0f))
        return 0;
    // As a float this literal rounds up to 2^32, so every smaller float fits the cast and the rest
    // saturate.
    if (n >= 4294967295.0f)
        return 4294967295u;
    return uint32_t(n);
}

} // namespace

NoiseGate::NoiseGate() : states_(2) {
    derive();
}

void NoiseGate::derive() noexcept {
    const float r = sample_rate_;
    // The gain moves linearly, so a full sweep from 0 to 1 lasts the set time: 1 ms at 48000 Hz
    // gives a step of 1/48. The floor of one microsecond keeps a time of 0 from dividing by zero.
    attack_step_ = 1.0f / (r * std::max(attack_ms_ * 0.001f, 0.000001f));
    release_step_ = 1.0f / (r * std::max(release_ms_ * 0.001f, 0.000001f));
    hold_samples_ = hold_samples(hold_ms_, r);
    // The detector falls with a fixed time constant of 5 ms, a factor of about 0.9958 per sample
    // at 48000 Hz.
    envelope_coef_ = std::exp(-1.0f / (r * 0.005f));
}

void NoiseGate::prepare(uint32_t sample_rate, uint8_t channels) {
    // Stored first because derive reads it.
    sample_rate_ = float(sample_rate);
    states_.assign(channels, ChannelGate{});
    derive();
}

void NoiseGate::reset() {
    // Channel count, rate and derived steps survive; only the running state is cleared.
    std::fill(states_.begin(), states_.end(), ChannelGate{});
}

namespace {

// Constants of one block. Everything that changes is in the ChannelGate passed in, so one instance
// serves all channels.
struct GateStep {
    float open_level, env_coef, attack_step, release_step;
    uint32_t hold_samples;

    // The peak detector of one sample; whether it is at or above the opening level.
    inline bool detect(ChannelGate &g, float x) const noexcept {
        const float a = std::fabs(x);
        // Jumps to a higher magnitude at once and otherwise decays towards the current one, so the
        // zero crossings within a loud wave barely lower it.
        g.envelope = g.envelope < a ? a : (1.0f - env_coef) * a + env_coef * g.envelope;
        return g.envelope >= open_level;
    }

    // The phase and gain steps of one sample after its detector.
    inline void advance(ChannelGate &g, bool above) const noexcept {
        // A sample makes at most one phase change, and the gain moves only in attack and release.
        // A sample that turns closed into attack therefore still gets the old gain.
        switch (g.phase) {
        case GatePhase::closed:
            if (above)
                g.phase = GatePhase::attack;
            break;
        case GatePhase::attack:
            g.gain = std::min(g.gain + attack_step, 1.0f);
            // Turning back midway keeps the partial gain, so the fade reverses without a jump.
            if (!above)
                g.phase = GatePhase::release;
            else if (g.gain >= 1.0f)
                g.phase = GatePhase::open;
            break;
        case GatePhase::open:
            if (!above) {
                // With hold_samples at 2, the next two quiet samples count down to 0, the third
                // switches to release and the fourth is the first to lower the gain.
                g.hold = hold_samples;
                g.phase = GatePhase::hold;
            }
            break;
        case GatePhase::hold:
            // Drops what is left of the count; the next fall below the level loads it in full
            // again.
            if (above)
                g.phase = GatePhase::open;
            else if (g.hold != 0)
                --g.hold;
            else
                g.phase = GatePhase::release;
            break;
        case GatePhase::release:
            g.gain = std::max(g.gain - release_step, 0.0f);
            if (above)
                g.phase = GatePhase::attack;
            else if (!(g.gain > 0.0f))
                g.phase = GatePhase::closed;
            break;
        }
    }

    // One sample of one channel: detector, phase, gain.
    inline void operator()(ChannelGate &g, float &x) const noexcept {
        advance(g, detect(g, x));
        x *= g.gain;
    }
};

using Lanes = float __attribute__((vector_size(8)));
using Quad = float __attribute__((vector_size(16)));
using QuadInts = int32_t __attribute__((vector_size(16)));

// Settled stereo, four frames at a time: both detectors side by side, the four frames'
// magnitudes and the detector's share of them worked out together, then one test that no
// detector crossed the level. A group with a crossing is left to the steps frame by frame.
// Each lane does the detector's float operations in their order.
void settled_groups(const GateStep &step, ChannelGate &l, ChannelGate &r, bool open_l, bool open_r,
                    float *&s, size_t &n, size_t frames) noexcept {
    // s and n advance together by reference, so the caller carries on at the first frame not
    // handled here.
    if (n + 4 > frames)
        return;
    const Quad keep = Quad{} + (1.0f - step.env_coef);
    const Lanes coef = Lanes{} + step.env_coef;
    const Quad open_level = Quad{} + step.open_level;
    // All bits set for an open channel, the form a vector compare yields, so the XOR below is
    // non-zero just in lanes on the wrong side of the level.
    const int32_t wl = -int32_t(open_l), wr = -int32_t(open_r);
    const QuadInts wanted = {wl, wr, wl, wr};
    const Quad gains = {l.gain, r.gain, l.gain, r.gain};
    Lanes env = {l.envelope, r.envelope};
    for (; n + 4 <= frames; n += 4, s += 8) {
        Quad x01, x23;
        __builtin_memcpy(&x01, s, sizeof x01);
        __builtin_memcpy(&x23, s + 4, sizeof x23);
        // Clearing the sign bit gives the magnitude, as fabs does.
        const Quad a01 = Quad(QuadInts(x01) & 0x7fffffff);
        const Quad a23 = Quad(QuadInts(x23) & 0x7fffffff);
        const Quad k01 = keep * a01, k23 = keep * a23;
        const Lanes a0 = __builtin_shufflevector(a01, a01, 0, 1);
        const Lanes a1 = __builtin_shufflevector(a01, a01, 2, 3);
        const Lanes a2 = __builtin_shufflevector(a23, a23, 0, 1);
        const Lanes a3 = __builtin_shufflevector(a23, a23, 2, 3);
        // A working copy: env is replaced only once the whole group has passed.
        Lanes e = env;
        // A peak above the detector is rarer than a fall: taking it by a branch keeps the
        // pick off the detector's chain of dependent steps.
        const auto detect = [&](const Lanes &a, const Lanes &k) {
            const Lanes fall = k + coef * e;
            const auto rise = e < a;
            uint64_t any;
            __builtin_memcpy(&any, &rise, sizeof any);
            e = any != 0 ? (rise ? a : fall) : fall;
        };
        detect(a0, __builtin_shufflevector(k01, k01, 0, 1));
        const Lanes e0 = e;
        detect(a1, __builtin_shufflevector(k01, k01, 2, 3));
        const Lanes e1 = e;
        detect(a2, __builtin_shufflevector(k23, k23, 0, 1));
        const Lanes e2 = e;
        detect(a3, __builtin_shufflevector(k23, k23, 2, 3));
        const Quad e01 = __builtin_shufflevector(e0, e1, 0, 1, 2, 3);
        const Quad e23 = __builtin_shufflevector(e2, e, 0, 1, 2, 3);
        const QuadInts crossed = ((e01 >= open_level) ^ wanted) | ((e23 >= open_level) ^ wanted);
        uint64_t words[2];
        __builtin_memcpy(words, &crossed, sizeof words);
        // Neither the samples nor env have been written for this group, so its four frames can be
        // run again from the start.
        if ((words[0] | words[1]) != 0)
            break;
        env = e;
        x01 *= gains;
        x23 *= gains;
        __builtin_memcpy(s, &x01, sizeof x01);
        __builtin_memcpy(s + 4, &x23, sizeof x23);
    }
    l.envelope = env[0];
    r.envelope = env[1];
}

} // namespace

void NoiseGate::process(std::span<float> samples) noexcept {
    const size_t ch = states_.size();
    if (ch == 0)
        return;
    // Samples of an incomplete last frame are left untouched.
    const size_t frames = samples.size() / ch;
    const GateStep step{std::pow(10.0f, threshold_ / 20.0f), envelope_coef_, attack_step_,
                        release_step_, hold_samples_};
    if (ch == 2) {
        // Both channels in one pass: their detectors are independent and overlap.
        ChannelGate l = states_[0], r = states_[1];
        float *s = samples.data();
        for (size_t n = 0; n < frames; ++n, s += 2) {
            // Both open or both shut: only the detectors run while each stays on its side of
            // the level, the phases and gains held (neither phase moves its gain).
            const auto settled = [](const ChannelGate &g) {
                return g.phase == GatePhase::open || g.phase == GatePhase::closed;
            };
            if (settled(l) && settled(r)) {
                const bool open_l = l.phase == GatePhase::open;
                const bool open_r = r.phase == GatePhase::open;
                settled_groups(step, l, r, open_l, open_r, s, n, frames);
                for (; n < frames; ++n, s += 2) {
                    const bool left = step.detect(l, s[0]);
                    const bool right = step.detect(r, s[1]);
                    // One crossing ends the settled run for both. advance changes nothing in a
                    // channel that stayed on its side.
                    if (left != open_l || right != open_r) {
                        step.advance(l, left);
                        step.advance(r, right);
                        s[0] *= l.gain;
                        s[1] *= r.gain;
                        break;
                    }
                    s[0] *= l.gain;
                    s[1] *= r.gain;
                }
                if (n == frames)
                    break;
                // The crossing frame is already finished; the outer loop's increment steps past
                // it.
                continue;
            }
            step(l, s[0]);
            step(r, s[1]);
        }
        states_[0] = l;
        states_[1] = r;
        return;
    }
    // Mono or more than two channels: each walks the interleaved samples with a stride of ch.
    for (size_t i = 0; i < ch; ++i) {
        ChannelGate g = states_[i];
        float *s = samples.data() + i;
        for (size_t n = 0; n < frames; ++n, s += ch)
            step(g, *s);
        states_[i] = g;
    }
}

// The three times name derive because the per-sample steps depend on them; threshold does not, as
// process converts it on each call.
const Param<NoiseGate> NoiseGate::k_params[] = {
    {"threshold", &NoiseGate::threshold_, -90.0f, 0.0f, " out of -90..0"},
    {"attack_ms", &NoiseGate::attack_ms_, 0.1f, 50.0f, " out of 0.1..50", false,
     &NoiseGate::derive},
    {"hold_ms", &NoiseGate::hold_ms_, 0.0f, 500.0f, " out of 0..500", false, &NoiseGate::derive},
    {"release_ms", &NoiseGate::release_ms_, 1.0f, 2000.0f, " out of 1..2000", false,
     &NoiseGate::derive},
};

Result<void> NoiseGate::set_param(const std::string &name, float value) {
    return param_table::set(k_params, k_id, *this, name, value);
}

std::optional<ParamRange> NoiseGate::param_range(const std::string &name) const {
    return param_table::range(k_params, name);
}

std::optional<float> NoiseGate::get_param(const std::string &name) const {
    return param_table::get(k_params, *this, name);
}

std::vector<std::pair<std::string, float>> NoiseGate::params() const {
    return param_table::values(k_params, *this);
}

std::unique_ptr<DspProcessor> NoiseGate::clone() const {
    // Built from the whole object, not just its parameters.
    return std::make_unique<NoiseGate>(*this);
}

std::unique_ptr<DspProcessor> make_noise_gate() {
    return std::make_unique<NoiseGate>();
}

} // namespace zorvi::audio::effects
