// Track decoding, resampling and waveform peaks. The file benchmarks read the path in
// ZORVI_BENCH_AUDIO (bench/decode_vs_tools.sh sets it and times the reference tools beside).
#include "audio/decoder/track_decoding.hpp"
#include "audio/resampler/resampler.hpp"
#include "audio/resampler/stream_resampler.hpp"
#include "platform/media/sample_buffer.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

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
        auto out = zorvi::audio::decode_track_at_rate(path, 48000);
        if (!out) {
            state.SkipWithError(out.error().text().c_str());
            return;
        }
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
std::vector<float> ten_minutes() {
    std::vector<float> in(size_t{44100} * 600 * 2);
    for (size_t i = 0; i < in.size(); i += 2) {
        in[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
        in[i + 1] = 0.5f * std::sin(static_cast<float>(i) * 0.013f);
    }
    return in;
}

// As a deck load resamples: behind the decoder, a packet's frames at a time, the output
// reserved once from the declared length.
void BM_ResampleTenMinutes(benchmark::State &state) {
    const std::vector<float> in = ten_minutes();
    const uint64_t frames = in.size() / 2;
    constexpr uint64_t kPacket = 4096;
    for (auto _ : state) {
        zorvi::audio::StreamResampler r(44100, 48000, 2);
        r.reserve(frames, frames);
        for (uint64_t at = 0; at < frames; at += kPacket) {
            const uint64_t n = std::min(kPacket, frames - at);
            r.pending().insert(r.pending().end(), in.begin() + 2 * at, in.begin() + 2 * (at + n));
            r.advance();
        }
        auto out = r.finish();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames));
}
BENCHMARK(BM_ResampleTenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole decoded track at once, as the resampler's own entry point takes it.
void BM_ResampleTenMinutesWhole(benchmark::State &state) {
    const std::vector<float> in = ten_minutes();
    for (auto _ : state) {
        state.PauseTiming();
        // The resampler consumes its input; the copy is held the way the decoder holds a track.
        DecodedAudio copy;
        copy.sample_rate = 44100;
        copy.channels = 2;
        zorvi::platform::media::reserve_samples(copy.samples, in.size());
        copy.samples.assign(in.begin(), in.end());
        state.ResumeTiming();
        auto out = zorvi::audio::resample_to_rate(std::move(copy), 48000);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size() / 2));
}
BENCHMARK(BM_ResampleTenMinutesWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
