#pragma once
// The 10 minutes of 48 kHz stereo float the file benchmarks read: the raw f32 file named by
// ZORVI_BENCH_AUDIO (the tool-comparison scripts set it, so the tools read the same samples),
// else tone and noise generated once per process into a temporary file.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <vector>

namespace zorvi::bench {

inline const std::filesystem::path &generated_input() {
    namespace fs = std::filesystem;
    static const fs::path path = [] {
        constexpr std::size_t kBlock = 480;
        fs::path file = fs::temp_directory_path() / fmt::format("zorvi-bench-{}.f32", ::getpid());
        std::FILE *f = std::fopen(file.c_str(), "wb");
        if (!f)
            return fs::path();
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        std::vector<float> block(kBlock * 2);
        for (std::size_t frame = 0; frame < std::size_t{48000} * 600; frame += kBlock) {
            for (std::size_t i = 0; i < kBlock; ++i) {
                const float t = static_cast<float>(frame + i) / 48000.0f;
                block[2 * i] = 0.3f * std::sin(6.2831853f * 440.0f * t) + noise(rng);
                block[2 * i + 1] = 0.3f * std::sin(6.2831853f * 660.0f * t) + noise(rng);
            }
            std::fwrite(block.data(), sizeof(float), block.size(), f);
        }
        std::fclose(f);
        std::atexit([] { std::filesystem::remove(generated_input()); });
        return file;
    }();
    return path;
}

inline std::filesystem::path input_file() {
    if (const char *env = std::getenv("ZORVI_BENCH_AUDIO"); env && *env)
        return env;
    return generated_input();
}

} // namespace zorvi::bench
