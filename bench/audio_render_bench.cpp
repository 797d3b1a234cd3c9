// The master render callback and the mixing graph on the audio thread's hot path.
// render_period: one 480-frame period at 48000 Hz (both decks, 16 pads, broadcast tap active)
// with an empty master chain, eight pass-through stages, or one processor of each kind, and with
// or without a cue stream open; "period_ratio" is the time per period over the period's 10 ms.
// render_period/slots:8: the same with the empty master chain and all eight input slots open.
// pfl_period: one 480-frame cue period (pop and mix with split cue), also over 10 ms.
// graph_mix_vs_sox: 60 s of two stereo decks through AudioGraph::mix with meters, against
// "sox -m a.wav b.wav -t f32 /dev/null" of the same two files in the same run; "x_sox" is sox's
// time over ours (above 1: faster than sox).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>

#include "audio/dsp/chain/dsp_registry.hpp"
#include "audio/engine/render_callback.hpp"
#include "audio/pfl/pfl_output.hpp"
#include "dsp_chains.hpp"

namespace {

using namespace zorvi::audio;

std::shared_ptr<const std::vector<float>> tone(size_t frames, double hz, float amp) {
    auto s = std::make_shared<std::vector<float>>(frames * 2);
    for (size_t f = 0; f < frames; ++f)
        (*s)[2 * f] = (*s)[2 * f + 1] =
            amp * float(std::sin(2.0 * M_PI * hz * double(f) / 48000.0));
    return s;
}

// A stage that only reads its one parameter: the chain's own cost without any DSP.
class PassThrough : public DspProcessor {
public:
    std::string name() const override { return "pass"; }
    void prepare(uint32_t, uint8_t) override {}
    void process(std::span<float> samples) noexcept override {
        benchmark::DoNotOptimize(samples.data());
        benchmark::DoNotOptimize(gain_);
    }
    void reset() override {}
    zorvi::Result<void> set_param(const std::string &, float value) override {
        gain_ = value;
        return {};
    }
    std::optional<float> get_param(const std::string &) const override { return gain_; }
    std::vector<std::pair<std::string, float>> params() const override { return {{"gain", gain_}}; }
    std::unique_ptr<DspProcessor> clone() const override {
        return std::make_unique<PassThrough>(*this);
    }

private:
    float gain_ = 1.0f;
};

enum class MasterChain { Empty, PassThrough, EightKinds };

// Everything one period renders, the decks and pads playing and the broadcast tap drained.
struct RenderBench {
    RenderShared shared;
    std::unique_ptr<RenderState> render;
    TapReceiver rx;
    std::vector<float> buffer = std::vector<float>(960);

    bool cue_open = false;

    explicit RenderBench(MasterChain chain, bool cue = false) : cue_open(cue) {
        shared.mixer = std::make_shared<Mixer>();
        shared.mixer->set_monitor_muted(false);
        shared.deck_a = DeckState::create();
        shared.deck_b = DeckState::create();
        for (auto &slot : shared.inputs)
            slot = MicChannel::create();
        shared.soundboard = Soundboard::create();
        shared.pfl = PflState::create();
        shared.master_chain = std::make_shared<SharedDspChain>();
        {
            std::lock_guard lock(shared.master_chain->mutex); // publishes the chain's snapshot
            DSPChain &c = shared.master_chain->chain;
            c.prepare(48000, 2);
            if (chain == MasterChain::PassThrough) {
                for (int i = 0; i < 8; ++i)
                    c.add_processor(std::make_unique<PassThrough>());
            } else if (chain == MasterChain::EightKinds) {
                zorvi::bench::fill_eight_kinds(c);
            }
        }
        shared.recorder_active = std::make_shared<std::atomic<bool>>(false);
        shared.broadcast_tap = std::make_shared<BroadcastTap>();
        shared.counters = std::make_shared<EngineCounters>();
        shared.log_queue = std::make_shared<AudioLogQueue>(256);
        auto track = tone(48000 * 30, 440.0, 0.5f);
        for (auto *deck : {shared.deck_a.get(), shared.deck_b.get()}) {
            LoadedTrack loaded;
            loaded.frames = track->size() / 2;
            loaded.samples = track;
            deck->install_track(std::move(loaded));
            deck->playing = true;
        }
        auto pad = tone(4800, 1000.0, 0.1f);
        for (size_t i = 0; i < 16; ++i) {
            PadSlot &p = shared.soundboard->slot(i);
            p.set_samples(pad, pad->size() / 2);
            p.looping = true;
            p.playing = true;
        }
        auto [tx, receiver] = tap_channel(kBroadcastTapCapacity);
        rx = std::move(receiver);
        shared.broadcast_tap->attach(std::move(tx));
        // With a cue stream open each period also queues its cue frames (emptied outside the
        // callback, as the cue device's thread would).
        if (cue_open)
            shared.pfl->replace_ring();
        render = std::make_unique<RenderState>(shared, 48000, 2, TapSender());
    }

    // All eight input slots open: four capture rings and four stream rings kept filled, each
    // slot with a four-processor chain.
    std::vector<std::shared_ptr<zorvi::platform::FloatRing>> slot_rings;
    std::vector<float> slot_period = std::vector<float>(960);
    void open_input_slots() {
        static const DspRegistry registry = make_default_dsp_registry();
        for (size_t i = 0; i < kInputSlots; ++i) {
            MicChannel &slot = *shared.inputs[i];
            const bool stream = i >= 4;
            auto ring = std::make_shared<zorvi::platform::FloatRing>(stream ? 336000 : 48000);
            {
                std::lock_guard lock(slot.dsp->mutex);
                DSPChain &c = slot.dsp->chain;
                c.prepare(48000, 2);
                for (const char *kind : {"highpass", "compressor", "equalizer", "limiter"})
                    if (auto p = registry.create(kind))
                        c.add_processor(std::move(p));
            }
            slot.consumer->ring = ring;
            slot.is_stream->store(stream);
            slot.priming->store(stream);
            slot.active->store(true);
            slot_rings.push_back(ring);
        }
        for (size_t f = 0; f < 480; ++f)
            slot_period[2 * f] = slot_period[2 * f + 1] =
                0.3f * float(std::sin(2.0 * M_PI * 1000.0 * double(f) / 48000.0));
        for (size_t i = 4; i < kInputSlots; ++i)
            while (slot_rings[i]->size() < 96000)
                slot_rings[i]->push(slot_period.data(), slot_period.size());
    }

    void period() {
        // The producers' side, outside the callback: one period into every slot's ring.
        for (auto &ring : slot_rings)
            ring->push(slot_period.data(), slot_period.size());
        master_render_callback(*render, buffer.data(), buffer.size());
        while (rx.try_recv()) {
        }
        if (cue_open)
            shared.pfl->ring->skip(480 * kPflFrameSamples);
        if (shared.deck_a->position.load() > 48000 * 29) {
            shared.deck_a->position = 0;
            shared.deck_b->position = 0;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
};

// Arg 0: an empty master chain; 1: eight pass-through stages; 2: one of each of the eight
// kinds (dsp_chains.hpp: equalisers boosting and cutting, compressor and limiter working on
// the decks' tones), whose "x_empty" is its period's time over the empty chain's in this run.
// Second argument 1: a cue stream is open.
void BM_RenderPeriod(benchmark::State &state) {
    const auto chain = static_cast<MasterChain>(state.range(0));
    RenderBench bench(chain, state.range(1) != 0);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        bench.period();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["period_ratio"] = secs / double(state.iterations()) / 0.010;
    if (chain == MasterChain::EightKinds) {
        // Periods with this chain and with an empty one taken in turns, each timed alone:
        // the ratio of the medians, which a period lost to another process on a busy machine
        // does not move.
        RenderBench empty(MasterChain::Empty);
        const size_t n = size_t(std::max<benchmark::IterationCount>(state.iterations(), 200));
        std::vector<double> with_chain(n), without(n);
        auto timed = [](RenderBench &b) {
            const auto t0 = std::chrono::steady_clock::now();
            b.period();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        for (size_t i = 0; i < n; ++i) {
            with_chain[i] = timed(bench);
            without[i] = timed(empty);
        }
        auto median = [](std::vector<double> &v) {
            std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        state.counters["x_empty"] = median(with_chain) / median(without);
    }
}
BENCHMARK(BM_RenderPeriod)
    ->ArgNames({"chain", "cue"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->UseRealTime();

// The empty master chain with all eight input slots open and fed (see open_input_slots).
void BM_RenderPeriodInputs(benchmark::State &state) {
    RenderBench bench(MasterChain::Empty);
    bench.open_input_slots();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        bench.period();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["period_ratio"] = secs / double(state.iterations()) / 0.010;
}
BENCHMARK(BM_RenderPeriodInputs)->Name("BM_RenderPeriod/slots:8")->UseRealTime();

// One 480-frame cue period with split cue: pop from the ring and mix onto a stereo device. The
// 480 frames it pops are queued again first (one copy, the producer's share).
void BM_PflPeriod(benchmark::State &state) {
    auto pfl = PflState::create();
    pfl->replace_ring();
    pfl->deck_a_flag = true;
    pfl->deck_b_flag = true;
    pfl->split_cue = true;
    PflCallbackState cb(pfl, 2);
    std::vector<float> frames(480 * kPflFrameSamples);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = 0.3f * float(std::sin(0.01 * double(i)));
    for (int i = 0; i < 4; ++i)
        pfl->ring->push(frames.data(), frames.size());
    std::vector<float> buffer(960);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        pfl->ring->push(frames.data(), frames.size());
        pfl_render_callback(cb, buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["period_ratio"] = secs / double(state.iterations()) / 0.010;
}
BENCHMARK(BM_PflPeriod)->UseRealTime();

void write_float_wav(const std::string &path, const std::vector<float> &samples) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    uint32_t bytes = uint32_t(samples.size() * 4);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3);
    u16(2);
    u32(48000);
    u32(48000 * 8);
    u16(8);
    u16(32);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char *>(samples.data()), std::streamsize(bytes));
}

void BM_GraphMixVsSox(benchmark::State &state) {
    constexpr size_t kFrames = 48000 * 60;
    auto a = tone(kFrames, 440.0, 0.5f);
    auto b = tone(kFrames, 660.0, 0.5f);
    auto dir =
        std::filesystem::temp_directory_path() / ("zorvi-bench-mix-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    write_float_wav((dir / "a.wav").string(), *a);
    write_float_wav((dir / "b.wav").string(), *b);
    std::string cmd = "sox -m '" + (dir / "a.wav").string() + "' '" + (dir / "b.wav").string() +
                      "' -t f32 /dev/null 2>/dev/null";
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    double sox_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::filesystem::remove_all(dir);
    if (rc != 0) {
        state.SkipWithError("sox failed");
        return;
    }

    std::vector<float> out(960);
    double ours = 0;
    for (auto _ : state) {
        AudioGraph graph(48000, 2);
        auto start = std::chrono::steady_clock::now();
        for (size_t f = 0; f + 480 <= kFrames; f += 480) {
            std::span<const float> da(a->data() + 2 * f, 960), db(b->data() + 2 * f, 960);
            graph.mix(da, db, {}, {}, out);
            benchmark::DoNotOptimize(out.data());
        }
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["x_sox"] = sox_secs / (ours / double(state.iterations()));
}
BENCHMARK(BM_GraphMixVsSox)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
