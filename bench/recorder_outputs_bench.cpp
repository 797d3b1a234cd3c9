// The FLAC and WAV recorder outputs over 10 minutes of 48 kHz stereo in render-sized blocks,
// from start to stop, into a real file. Input: the raw f32 file in ZORVI_BENCH_AUDIO
// (bench/recorders_vs_tools.sh sets it and times flac and sox on the same samples), else 10
// minutes of tone and noise generated here.
#include "audio/outputs/flac_recorder/flac_recorder_output.hpp"
#include "audio/outputs/wav_recorder/wav_recorder_output.hpp"

#include "bench_input.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zorvi;

constexpr std::size_t kRecorderOutputsBlockFrames = 480;

using bench::input_file;

void record_file(benchmark::State &state, auto make) {
    const fs::path in = input_file();
    if (in.empty() || !fs::exists(in))
        return state.SkipWithError("no input");
    const fs::path dir =
        fs::temp_directory_path() / fmt::format("zorvi-bench-recorder-{}", ::getpid());
    uint64_t bytes_out = 0;
    std::vector<char> read_buffer(1 << 20);
    for (auto _ : state) {
        fs::remove_all(dir);
        const fs::path out = dir / "rec";
        auto rec = make(out);
        if (!rec->start())
            return state.SkipWithError("start failed");
        std::FILE *f = std::fopen(in.c_str(), "rb");
        // Reads as large as a tool's, handed over in render-sized blocks.
        std::setvbuf(f, read_buffer.data(), _IOFBF, read_buffer.size());
        audio::TapBlock block;
        block.sample_rate = 48000;
        block.samples.resize(kRecorderOutputsBlockFrames * 2);
        std::size_t n;
        while ((n = std::fread(block.samples.data(), sizeof(float), kRecorderOutputsBlockFrames * 2,
                               f)) > 0) {
            block.samples.resize(n);
            benchmark::DoNotOptimize(rec->write_pcm(block));
            block.samples.resize(kRecorderOutputsBlockFrames * 2);
        }
        std::fclose(f);
        rec->stop();
        bytes_out = fs::file_size(out);
    }
    fs::remove_all(dir);
    state.counters["output_bytes"] = static_cast<double>(bytes_out);
}

void BM_FlacRecorder(benchmark::State &state) {
    record_file(state, [](const fs::path &p) {
        return std::make_unique<audio::FlacRecorderOutput>(p, 48000, 16, 2);
    });
}
BENCHMARK(BM_FlacRecorder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_WavRecorder16(benchmark::State &state) {
    record_file(state, [](const fs::path &p) {
        return std::make_unique<audio::WavRecorderOutput>(p, 48000, 16, 2);
    });
}
BENCHMARK(BM_WavRecorder16)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
