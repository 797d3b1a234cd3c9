#pragma once
// Test signals for the processors: interleaved stereo blocks made in memory.
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/dsp/chain/dsp_registry.hpp"

namespace zorvi::test::dsp {

inline float db_to_amp(double db) {
    return float(std::pow(10.0, db / 20.0));
}

// Both channels alike, constant power: +a for half of each 48-sample period, -a for the rest.
inline std::vector<float> square(double db, size_t frames) {
    const float a = db_to_amp(db);
    std::vector<float> s(frames * 2);
    for (size_t f = 0; f < frames; ++f)
        s[2 * f] = s[2 * f + 1] = (f / 24) % 2 ? -a : a;
    return s;
}

inline std::vector<float> sine(double db, double hz, size_t frames) {
    const double a = std::pow(10.0, db / 20.0);
    std::vector<float> s(frames * 2);
    for (size_t f = 0; f < frames; ++f)
        s[2 * f] = s[2 * f + 1] = float(a * std::sin(2.0 * M_PI * hz * double(f) / 48000.0));
    return s;
}

// Deterministic white noise, independent channels, peak about `amp`.
inline std::vector<float> noise(float amp, size_t frames, uint32_t seed = 1) {
    std::vector<float> s(frames * 2);
    uint32_t x = seed;
    for (float &v : s) {
        x = x * 1664525u + 1013904223u;
        v = amp * (float(x >> 8) / float(1u << 24) * 2.0f - 1.0f);
    }
    return s;
}

// Peak of the samples from `from_frame` on, in dB (-inf for silence).
inline double peak_db(std::span<const float> s, size_t from_frame = 0) {
    double peak = 0.0;
    for (size_t i = from_frame * 2; i < s.size(); ++i)
        peak = std::max(peak, double(std::fabs(s[i])));
    return 20.0 * std::log10(peak);
}

inline double rms_db(std::span<const float> s, size_t from_frame = 0) {
    double sum = 0.0;
    for (size_t i = from_frame * 2; i < s.size(); ++i)
        sum += double(s[i]) * double(s[i]);
    return 10.0 * std::log10(sum / double(s.size() - from_frame * 2));
}

// Processes in 480-frame periods, as the audio thread does.
inline void run_periods(audio::DspProcessor &p, std::vector<float> &s) {
    for (size_t at = 0; at < s.size(); at += 960)
        p.process(std::span<float>(s).subspan(at, std::min<size_t>(960, s.size() - at)));
}

inline std::unique_ptr<audio::DspProcessor> make(std::string_view id) {
    static const audio::DspRegistry registry = audio::make_default_dsp_registry();
    return registry.create(id);
}

} // namespace zorvi::test::dsp
