#pragma once
// One second-order section in transposed direct form II, and the coefficient formulas of the
// filter and equaliser kinds. All arithmetic is in 32-bit floats.
namespace zorvi::audio::effects {

struct BiquadCoefficients {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f; // already divided by a0
};

struct Biquad {
    BiquadCoefficients c; // identity until given others
    float z1 = 0.0f, z2 = 0.0f;

    // The input terms are added first, so the next output waits on one multiply and two adds.
    float run(float x) noexcept {
        const float y = c.b0 * x + z1;
        z1 = (c.b1 * x + z2) - c.a1 * y;
        z2 = c.b2 * x - c.a2 * y;
        return y;
    }
    void clear() noexcept { z1 = z2 = 0.0f; }
};

// The same section with its first state split in two (u = b1*x + z2 of the last sample, and
// that sample's output), so a1 is applied on the next step: the output waits on one multiply
// and one subtraction. For a lone section; in a cascade the input path is the longer one.
struct SplitBiquad {
    BiquadCoefficients c;
    float u = 0.0f, z2 = 0.0f, y1 = 0.0f;

    float run(float x) noexcept {
        const float y = (c.b0 * x + u) - c.a1 * y1;
        u = c.b1 * x + z2;
        z2 = c.b2 * x - c.a2 * y;
        y1 = y;
        return y;
    }
    void clear() noexcept { u = z2 = y1 = 0.0f; }
};

BiquadCoefficients lowpass_coefficients(float freq, float q, float rate) noexcept;
BiquadCoefficients highpass_coefficients(float freq, float q, float rate) noexcept;
BiquadCoefficients peaking_coefficients(float freq, float gain_db, float q, float rate) noexcept;
// Shelf slope 1: no q.
BiquadCoefficients low_shelf_coefficients(float freq, float gain_db, float rate) noexcept;
BiquadCoefficients high_shelf_coefficients(float freq, float gain_db, float rate) noexcept;

} // namespace zorvi::audio::effects
