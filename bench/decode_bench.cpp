// Track decoding, resampling and waveform peaks. The file benchmarks read the path in
// ZORVI_BENCH_AUDIO (bench/decode_vs_tools.sh sets it and times the reference tools beside).
#include "audio/decoder/track_decoding.hpp"
#include "audio/resampler/resampler.hpp"
#include "platform/media/sample_buffer.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace {

using zorvi::audio::DecodedAudio;

const char *bench_file(benchmark::State &state) {
    const char *path = std::getenv("ZORVI_BENCH_AUDIO");
    if (!path || !*path)
        state.SkipWithError("ZORVI_BENCH_AUDIO is not set");
    return path;
}

// Decode and resample to the engine rate: what a deck load costs before the tags.
void BM_DecodeAndResample(benchmark::State &state) {
    const char *path = bench_file(state);
    if (!path)
        return;
    for (auto _ : state) {
        auto decoded =
            zorvi::audio::decode_track_file(path, {.widen_mono = true, .budget_bytes = {}});
        if (!decoded) {
            state.SkipWithError(decoded.error().text().c_str());
            return;
        }
        auto out = zorvi::audio::resample_to_rate(std::move(*decoded), 48000);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DecodeAndResample)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeOnly(benchmark::State &state) {
    const char *path = bench_file(state);
    if (!path)
        return;
    for (auto _ : state) {
        auto decoded = zorvi::audio::decode_track_file(path);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WaveformPeaks(benchmark::State &state) {
    const char *path = bench_file(state);
    if (!path)
        return;
    for (auto _ : state) {
        auto peaks = zorvi::audio::compute_waveform_peaks(path, 1000);
        benchmark::DoNotOptimize(peaks);
    }
}
BENCHMARK(BM_WaveformPeaks)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten minutes of stereo 44100 Hz to 48000 Hz, in memory.
void BM_ResampleTenMinutes(benchmark::State &state) {
    DecodedAudio in;
    in.sample_rate = 44100;
    in.channels = 2;
    in.samples.resize(size_t{44100} * 600 * 2);
    for (size_t i = 0; i < in.samples.size(); i += 2) {
        in.samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
        in.samples[i + 1] = 0.5f * std::sin(static_cast<float>(i) * 0.013f);
    }
    for (auto _ : state) {
        state.PauseTiming();
        // The resampler consumes its input; the copy is held the way the decoder holds a track.
        DecodedAudio copy;
        copy.sample_rate = in.sample_rate;
        copy.channels = in.channels;
        zorvi::platform::media::reserve_samples(copy.samples, in.samples.size());
        copy.samples.assign(in.samples.begin(), in.samples.end());
        state.ResumeTiming();
        auto out = zorvi::audio::resample_to_rate(std::move(copy), 48000);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.samples.size() / 2));
}
BENCHMARK(BM_ResampleTenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
