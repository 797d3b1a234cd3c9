// The Opus encoder over 10 minutes of stereo, at 48 kHz and at 44.1 kHz (through our resampler),
// read from a raw f32 file in 10 ms blocks as the pipeline feeds it. ZORVI_BENCH_AUDIO names the
// file (bench/encoders_vs_tools.sh sets it and times opusenc on the same samples); without it a
// file is made once per rate with sox.
#include "audio/encoders/opus/opus_encoder.hpp"
#include "platform/log.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zorvi;

fs::path input_for(uint32_t rate) {
    if (const char *given = std::getenv("ZORVI_BENCH_AUDIO"); given && *given)
        return given;
    static std::map<uint32_t, fs::path> made;
    if (auto it = made.find(rate); it != made.end())
        return it->second;
    fs::path dir = fs::temp_directory_path() / fmt::format("zorvi-bench-opus-{}", ::getpid());
    fs::create_directories(dir);
    fs::path file = dir / fmt::format("in{}.f32", rate);
    std::string cmd = fmt::format("sox -n -r {} -c 2 -b 32 -e floating-point -t raw '{}' synth 600 "
                                  "pinknoise sine 440 vol 0.3",
                                  rate, file.string());
    if (std::system(cmd.c_str()) != 0)
        file.clear();
    return made[rate] = file;
}

void opus_encoder_encode_file(benchmark::State &state, uint32_t rate) {
    log::configure("error");
    const fs::path in = input_for(rate);
    if (in.empty())
        return state.SkipWithError("sox failed");
    size_t bytes_out = 0;
    for (auto _ : state) {
        audio::OpusEncoder enc(128);
        enc.configure(rate, 2);
        std::FILE *f = std::fopen(in.c_str(), "rb");
        if (!f)
            return state.SkipWithError("cannot open the input");
        std::vector<float> block(rate / 100 * 2);
        bytes_out = 0;
        size_t n;
        while ((n = std::fread(block.data(), sizeof(float), block.size(), f)) > 0)
            bytes_out += enc.encode(std::span<const float>(block.data(), n)).size();
        bytes_out += enc.flush().size();
        std::fclose(f);
    }
    state.counters["output_bytes"] = static_cast<double>(bytes_out);
}

void BM_OpusEncode48kStereo(benchmark::State &state) {
    opus_encoder_encode_file(state, 48000);
}
BENCHMARK(BM_OpusEncode48kStereo)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_OpusEncode44kStereo(benchmark::State &state) {
    opus_encoder_encode_file(state, 44100);
}
BENCHMARK(BM_OpusEncode44kStereo)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
