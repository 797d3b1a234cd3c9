#pragma once
// Pad sound files written at test time: 16-bit stereo PCM WAV whose sample values are known.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zorvi::test {

// Frame f holds (f % 256 + 1) / 32768 on the left and its negative on the right, so every
// frame of a decoded pad can be told apart from its neighbours and from silence.
inline float pad_sample(uint64_t frame, int channel) {
    const float v = float(frame % 256 + 1) / 32768.0f;
    return channel == 0 ? v : -v;
}

inline void write_pad_wav(const std::filesystem::path &path, uint64_t frames,
                          uint32_t rate = 48000) {
    std::filesystem::create_directories(path.parent_path());
    const uint32_t data_bytes = uint32_t(frames * 4);
    std::vector<char> out(44 + data_bytes);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(out.data() + at, &v, 2); };
    std::memcpy(out.data(), "RIFF", 4);
    put32(4, 36 + data_bytes);
    std::memcpy(out.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, rate);
    put32(28, rate * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(out.data() + 36, "data", 4);
    put32(40, data_bytes);
    for (uint64_t f = 0; f < frames; ++f) {
        const int16_t l = int16_t(f % 256 + 1);
        const int16_t r = int16_t(-l);
        std::memcpy(out.data() + 44 + 4 * f, &l, 2);
        std::memcpy(out.data() + 46 + 4 * f, &r, 2);
    }
    std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}

// Stereo 32-bit float WAV holding `samples` as they are (interleaved), not-a-number and
// infinities included.
inline void write_float_wav(const std::filesystem::path &path, const std::vector<float> &samples,
                            uint32_t rate = 48000) {
    std::filesystem::create_directories(path.parent_path());
    const uint32_t data_bytes = uint32_t(samples.size() * 4);
    std::vector<char> out(44 + data_bytes);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(out.data() + at, &v, 2); };
    std::memcpy(out.data(), "RIFF", 4);
    put32(4, 36 + data_bytes);
    std::memcpy(out.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 3); // IEEE float
    put16(22, 2);
    put32(24, rate);
    put32(28, rate * 8);
    put16(32, 8);
    put16(34, 32);
    std::memcpy(out.data() + 36, "data", 4);
    put32(40, data_bytes);
    std::memcpy(out.data() + 44, samples.data(), data_bytes);
    std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}

} // namespace zorvi::test
