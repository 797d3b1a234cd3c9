// The master chain on the audio thread's hot path: one 480-frame stereo period through all
// eight processor kinds (highpass, lowpass, equalizer, graphic_eq, compressor, limiter,
// noise_gate, stereo_enhancer) as the render callback runs it, from the published snapshot with
// subnormals flushed. "period_ratio" is the time per period over the period's 10 ms.
// BM_MasterChainBlock/0: -6 dBFS noise, so the compressor and the limiter work and the gate is
// open. /1: silent periods after a second of silence that followed the noise, when filter
// memories and envelopes have decayed towards subnormal values.
// BM_ProcessorBlock/k: the same -6 dBFS noise period through the k-th kind alone, set up as in
// the chain, to tell which one costs what.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "audio/core/denormals.hpp"
#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/dsp/chain/dsp_registry.hpp"
#include "dsp_chains.hpp"

namespace zorvi::bench {

void fill_eight_kinds(audio::DSPChain &chain) {
    const audio::DspRegistry registry = audio::make_default_dsp_registry();
    chain.prepare(48000, 2);
    for (const audio::DspKind &kind : registry.factories())
        chain.add_processor(registry.create(kind.id));
    auto set = [&](size_t i, const char *name, float value) {
        (void)chain.processor(i).set_param(name, value);
    };
    set(2, "band1_gain", 4);
    set(2, "band3_gain", -4);
    set(3, "band0_gain", 6);
    set(3, "band4_gain", 3);
    set(4, "threshold", -24);
    set(4, "makeup_gain", 12); // what comes out reaches the limiter's ceiling
    set(5, "ceiling", -3);
    set(6, "threshold", -50);
}

} // namespace zorvi::bench

namespace {

using namespace zorvi::audio;
using zorvi::bench::fill_eight_kinds;

std::vector<float> noise_block(uint32_t &seed, float amp) {
    std::vector<float> s(960);
    for (float &v : s) {
        seed = seed * 1664525u + 1013904223u;
        v = amp * (float(seed >> 8) / float(1u << 24) * 2.0f - 1.0f);
    }
    return s;
}

void BM_MasterChainBlock(benchmark::State &state) {
    const bool after_silence = state.range(0) == 1;
    SharedDspChain shared;
    {
        std::lock_guard lock(shared.mutex); // publishes
        fill_eight_kinds(shared.chain);
    }
    const ChainSnapshot &chain = *shared.published.read();
    ScopedFlushDenormals flush_denormals;
    uint32_t seed = 1;
    std::vector<std::vector<float>> blocks;
    for (int i = 0; i < 64; ++i)
        blocks.push_back(noise_block(seed, 0.5f));
    for (auto &b : blocks) // warm up: envelopes, gains and filters in their working state
        run_chain(chain, b);
    if (after_silence) {
        for (auto &b : blocks)
            std::fill(b.begin(), b.end(), 0.0f);
        std::vector<float> silence(960, 0.0f);
        for (int i = 0; i < 100; ++i) {
            std::fill(silence.begin(), silence.end(), 0.0f);
            run_chain(chain, silence);
        }
    }
    std::vector<float> block(960);
    size_t next = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto &source = blocks[next++ % blocks.size()];
        std::copy(source.begin(), source.end(), block.begin());
        run_chain(chain, block);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["period_ratio"] = secs / double(state.iterations()) / 0.010;
}
BENCHMARK(BM_MasterChainBlock)->Arg(0)->Arg(1)->UseRealTime();

void BM_ProcessorBlock(benchmark::State &state) {
    DSPChain chain;
    fill_eight_kinds(chain);
    const auto k = static_cast<size_t>(state.range(0));
    DspProcessor &p = chain.processor(k);
    state.SetLabel(std::as_const(chain).processor(k).name());
    ScopedFlushDenormals flush_denormals;
    uint32_t seed = 1;
    std::vector<std::vector<float>> blocks;
    for (int i = 0; i < 64; ++i)
        blocks.push_back(noise_block(seed, 0.5f));
    for (auto b : blocks)
        p.process(b);
    std::vector<float> block(960);
    size_t next = 0;
    for (auto _ : state) {
        const auto &source = blocks[next++ % blocks.size()];
        std::copy(source.begin(), source.end(), block.begin());
        p.process(block);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ProcessorBlock)->DenseRange(0, 7)->UseRealTime();

} // namespace
