// The lossless broadcast encoders over 10 minutes of 48 kHz stereo: encode in render-sized
// blocks, then hand the whole file out through flush_into into a file, as a file output
// would. Input: the raw f32 file in ZORVI_BENCH_AUDIO (bench/encoders_vs_tools.sh sets it and
// times flac and sox on the same samples), else 10 minutes generated here.
#include "audio/encoders/flac/flac_encoder.hpp"
#include "audio/encoders/wav/wav_encoder.hpp"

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

constexpr std::size_t kBlockFrames = 480;

using bench::input_file;

void encode_file(benchmark::State &state, auto make) {
    const fs::path in = input_file();
    if (in.empty() || !fs::exists(in))
        return state.SkipWithError("no input");
    const fs::path out = fs::temp_directory_path() / fmt::format("zorvi-bench-out-{}", ::getpid());
    uint64_t bytes_out = 0;
    std::vector<char> read_buffer(1 << 20);
    for (auto _ : state) {
        auto enc = make();
        enc->configure(48000, 2);
        std::FILE *f = std::fopen(in.c_str(), "rb");
        // Reads as large as a tool's, fed to the encoder in render-sized blocks. The buffer is
        // given: with none, the C library keeps its own 4 KiB one whatever the size asked.
        std::setvbuf(f, read_buffer.data(), _IOFBF, read_buffer.size());
        std::vector<float> block(kBlockFrames * 2);
        std::size_t n;
        while ((n = std::fread(block.data(), sizeof(float), block.size(), f)) > 0)
            benchmark::DoNotOptimize(enc->encode(std::span<const float>(block.data(), n)));
        std::fclose(f);
        std::FILE *o = std::fopen(out.c_str(), "wb");
        bytes_out = 0;
        enc->flush_into([&](std::vector<uint8_t> piece) {
            bytes_out += std::fwrite(piece.data(), 1, piece.size(), o);
        });
        std::fclose(o);
    }
    fs::remove(out);
    state.counters["output_bytes"] = static_cast<double>(bytes_out);
}

void BM_FlacEncodeFlush(benchmark::State &state) {
    encode_file(state, [] { return std::make_unique<audio::FlacEncoder>(16); });
}
BENCHMARK(BM_FlacEncodeFlush)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_WavEncodeFlush(benchmark::State &state) {
    encode_file(state, [] { return std::make_unique<audio::WavEncoder>(16); });
}
BENCHMARK(BM_WavEncodeFlush)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
