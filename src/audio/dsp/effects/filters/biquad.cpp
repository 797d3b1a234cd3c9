/*
 * Turns a frequency, a q or a gain in dB, and the sample rate into the five coefficients a Biquad
 * runs with. Each formula takes the cosine and sine of the frequency's angle, derives a bandwidth
 * term alpha, and divides by a0 so that the section needs no division per sample. The functions
 * keep no state, so equal arguments give equal results.
 */
#include "audio/dsp/effects/filters/biquad.hpp"

#include <cmath>

namespace zorvi::audio::effects {

namespace {

constexpr float k_two_pi = 6.2831855f;

struct Angle {
    float c, s;
};

Angle angle(float freq, float rate) noexcept {
    // Radians per sample: 1000 Hz at 48000 Hz gives about 0.131. rate must not be zero.
    const float w0 = k_two_pi * freq / rate;
    return {std::cos(w0), std::sin(w0)};
}

} // namespace

BiquadCoefficients lowpass_coefficients(float freq, float q, float rate) noexcept {
    const auto [c, s] = angle(freq, rate);
    const float alpha = s / (2.0f * q);
    const float a0 = 1.0f + alpha;
    BiquadCoefficients k;
    // The b terms sum to 2(1 - c)/a0, as do 1 + a1 + a2, so a constant signal passes at gain 1.
    k.b0 = (1.0f - c) / 2.0f / a0;
    k.b1 = (1.0f - c) / a0;
    k.b2 = k.b0;
    k.a1 = -2.0f * c / a0;
    k.a2 = (1.0f - alpha) / a0;
    return k;
}

BiquadCoefficients highpass_coefficients(float freq, float q, float rate) noexcept {
    const auto [c, s] = angle(freq, rate);
    const float alpha = s / (2.0f * q);
    const float a0 = 1.0f + alpha;
    BiquadCoefficients k;
    k.b0 = (1.0f + c) / 2.0f / a0;
    // The minus sign makes the b terms sum to zero, which blocks a constant signal.
    k.b1 = -(1.0f + c) / a0;
    k.b2 = k.b0;
    k.a1 = -2.0f * c / a0;
    k.a2 = (1.0f - alpha) / a0;
    return k;
}

BiquadCoefficients peaking_coefficients(float freq, float gain_db, float q, float rate) noexcept {
    const auto [c, s] = angle(freq, rate);
    // Dividing by 40 gives the square root of the gain, since the centre gain is A squared: +6 dB
    // gives A of about 1.41 and a gain of about 2.
    const float A = std::pow(10.0f, gain_db / 40.0f);
    const float alpha = s / (2.0f * q);
    const float a0 = 1.0f + alpha / A;
    BiquadCoefficients k;
    k.b0 = (1.0f + alpha * A) / a0;
    k.b1 = -2.0f * c / a0;
    k.b2 = (1.0f - alpha * A) / a0;
    k.a1 = -2.0f * c / a0;
    k.a2 = (1.0f - alpha / A) / a0;
    return k;
}

BiquadCoefficients low_shelf_coefficients(float freq, float gain_db, float rate) noexcept {
    const auto [c, s] = angle(freq, rate);
    const float A = std::pow(10.0f, gain_db / 40.0f);
    // The same as s / (2q) with q at about 0.707.
    const float alpha = s / 2.0f * std::sqrt(2.0f);
    const float beta = 2.0f * std::sqrt(A) * alpha;
    const float a0 = (A + 1.0f) + (A - 1.0f) * c + beta;
    BiquadCoefficients k;
    k.b0 = A * ((A + 1.0f) - (A - 1.0f) * c + beta) / a0;
    k.b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) / a0;
    k.b2 = A * ((A + 1.0f) - (A - 1.0f) * c - beta) / a0;
    k.a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c) / a0;
    k.a2 = ((A + 1.0f) + (A - 1.0f) * c - beta) / a0;
    return k;
}

BiquadCoefficients high_shelf_coefficients(float freq, float gain_db, float rate) noexcept {
    const auto [c, s] = angle(freq, rate);
    const float A = std::pow(10.0f, gain_db / 40.0f);
    const float alpha = s / 2.0f * std::sqrt(2.0f);
    const float beta = 2.0f * std::sqrt(A) * alpha;
    // The low shelf with the sign of c flipped, and b1 and a1 negated, which moves the boost or
    // cut to the high end.
    const float a0 = (A + 1.0f) - (A - 1.0f) * c + beta;
    BiquadCoefficients k;
    k.b0 = A * ((A + 1.0f) + (A - 1.0f) * c + beta) / a0;
    k.b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c) / a0;
    k.b2 = A * ((A + 1.0f) + (A - 1.0f) * c - beta) / a0;
    k.a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c) / a0;
    k.a2 = ((A + 1.0f) - (A - 1.0f) * c - beta) / a0;
    return k;
}

} // namespace zorvi::audio::effects
