// Broadcast hot paths: the MP3 encoder against ffmpeg's LAME on the same 10-minute file, and
// the fan-out of one packet to many encoded outputs.
#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"
#include "audio/encoders/mp3/mp3_encoder.hpp"
#include "audio/encoders/passthrough/passthrough_encoder.hpp"
#include "platform/log.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zorvi;

// A 10-minute 48 kHz stereo f32 file made once per run with sox (pink noise under a tone, so
// the encoder has real work).
const fs::path &broadcast_input_file() {
    static const fs::path path = [] {
        fs::path dir = fs::temp_directory_path() / fmt::format("zorvi-bench-mp3-{}", ::getpid());
        fs::create_directories(dir);
        fs::path file = dir / "in.f32";
        std::string cmd = fmt::format(
            "sox -n -r 48000 -c 2 -b 32 -e floating-point -t raw '{}' synth 600 pinknoise "
            "sine 440 vol 0.3",
            file.string());
        if (std::system(cmd.c_str()) != 0)
            return fs::path();
        return file;
    }();
    return path;
}

void BM_Mp3EncoderFile(benchmark::State &state) {
    const auto &in = broadcast_input_file();
    if (in.empty())
        return state.SkipWithError("sox failed");
    size_t bytes_out = 0;
    for (auto _ : state) {
        audio::Mp3Encoder enc(128, 3);
        enc.configure(48000, 2);
        std::FILE *f = std::fopen(in.c_str(), "rb");
        std::vector<float> block(480 * 2);
        bytes_out = 0;
        size_t n;
        while ((n = std::fread(block.data(), sizeof(float), block.size(), f)) > 0)
            bytes_out += enc.encode(std::span<const float>(block.data(), n)).size();
        bytes_out += enc.flush().size();
        std::fclose(f);
    }
    state.counters["output_bytes"] = static_cast<double>(bytes_out);
}
BENCHMARK(BM_Mp3EncoderFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The reference: ffmpeg's libmp3lame at the same bit rate and quality on the same file.
void BM_FfmpegLameFile(benchmark::State &state) {
    const auto &in = broadcast_input_file();
    if (in.empty())
        return state.SkipWithError("sox failed");
    fs::path out = in.parent_path() / "ffmpeg.mp3";
    std::string cmd =
        fmt::format("ffmpeg -v error -y -f f32le -ar 48000 -ac 2 -i '{}' -c:a libmp3lame -b:a 128k "
                    "-compression_level 3 -f mp3 '{}'",
                    in.string(), out.string());
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            return state.SkipWithError("ffmpeg failed");
    state.counters["output_bytes"] = static_cast<double>(fs::file_size(out));
}
BENCHMARK(BM_FfmpegLameFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

class CountingOutput final : public audio::BroadcastOutput {
public:
    explicit CountingOutput(std::shared_ptr<std::atomic<uint64_t>> bytes)
        : bytes_(std::move(bytes)) {}
    std::string_view output_id() const override { return "count://"; }
    Result<void> start() override { return {}; }
    Result<void> write_encoded(std::span<const uint8_t> b) override {
        bytes_->fetch_add(b.size(), std::memory_order_relaxed);
        return {};
    }
    void stop() override {}

private:
    std::shared_ptr<std::atomic<uint64_t>> bytes_;
};

// process_block with the pass-through encoder and N counting encoded outputs (1 vs 8). As on
// air, every block reaches every output and the workers are asleep again when the next block
// comes (blocks are 10 ms apart there): they catch up and settle untimed, so no run is
// flattered by packets dropped on full channels or slowed by workers still on their way back.
void BM_FanOutProcessBlock(benchmark::State &state) {
    log::configure("error");
    auto bytes = std::make_shared<std::atomic<uint64_t>>(0);
    audio::BroadcastPipeline p(std::make_unique<audio::PassthroughEncoder>(), 48000);
    for (int64_t i = 0; i < state.range(0); ++i)
        audio::spawn_output_worker(p, fmt::format("o{}", i), fmt::format("O{}", i), "icecast", {},
                                   std::make_unique<CountingOutput>(bytes));
    (void)p.start();
    // A starting worker discards what it finds in its channel: wait until all are on air.
    for (bool ready = false; !ready; std::this_thread::yield()) {
        ready = true;
        for (const auto &s : p.statuses())
            ready &= s.state == audio::OutputState::OnAir;
    }
    audio::TapBlock block;
    block.samples.assign(960, 0.25f);
    block.sample_rate = 48000;
    const uint64_t per_block = block.samples.size() * 4 * static_cast<uint64_t>(state.range(0));
    uint64_t expected = 0;
    for (auto _ : state) {
        p.process_block(block);
        expected += per_block;
        state.PauseTiming();
        while (bytes->load(std::memory_order_relaxed) < expected)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.ResumeTiming();
    }
    p.stop();
    state.counters["delivered_bytes"] = static_cast<double>(bytes->load());
    log::configure("info");
}
BENCHMARK(BM_FanOutProcessBlock)->Arg(1)->Arg(8)->Iterations(4000)->Unit(benchmark::kMicrosecond);

} // namespace
