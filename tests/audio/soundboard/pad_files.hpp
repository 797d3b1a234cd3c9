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

// A stereo WAV of `data` after its 44-byte header: `format` 1 (PCM) or 3 (IEEE float).
inline void write_stereo_wav(const std::filesystem::path &path, uint16_t format, uint16_t bits,
                             uint32_t rate, const std::vector<char> &data) {
    std::filesystem::create_directories(path.parent_path());
    const uint32_t data_bytes = uint32_t(data.size());
    const uint16_t frame_bytes = uint16_t(2 * bits / 8);
    std::vector<char> out(44);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(out.data() + at, &v, 2); };
    std::memcpy(out.data(), "RIFF", 4);
    put32(4, 36 + data_bytes);
    std::memcpy(out.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, format);
    put16(22, 2);
    put32(24, rate);
    put32(28, rate * frame_bytes);
    put16(32, frame_bytes);
    put16(34, bits);
    std::memcpy(out.data() + 36, "data", 4);
    put32(40, data_bytes);
    out.insert(out.end(), data.begin(), data.end());
    std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}

inline void write_pad_wav(const std::filesystem::path &path, uint64_t frames,
                          uint32_t rate = 48000) {
    std::vector<char> data(frames * 4);
    for (uint64_t f = 0; f < frames; ++f) {
        const int16_t l = int16_t(f % 256 + 1);
        const int16_t r = int16_t(-l);
        std::memcpy(data.data() + 4 * f, &l, 2);
        std::memcpy(data.data() + 4 * f + 2, &r, 2);
    }
    write_stereo_wav(path, 1, 16, rate, data);
}

// Stereo 32-bit float WAV holding `samples` as they are (interleaved), not-a-number and
// infinities included.
inline void write_float_wav(const std::filesystem::path &path, const std::vector<float> &samples,
                            uint32_t rate = 48000) {
    std::vector<char> data(samples.size() * 4);
    std::memcpy(data.data(), samples.data(), data.size());
    write_stereo_wav(path, 3, 32, rate, data);
}

} // namespace zorvi::test
