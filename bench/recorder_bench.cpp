// The master recorder's thread work on 10 minutes of 48 kHz stereo in 480-frame blocks: a
// programme in MP3 at 192 kbit/s and the compliance logger in MP3 at 128 kbit/s at once, files
// finished. Audio from ZORVI_BENCH_AUDIO (raw interleaved f32) when set, else a generated tone.
#include "audio/recorder/master_recorder.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <system_error>
#include <vector>

namespace {

using namespace zorvi;
namespace fs = std::filesystem;

// Both sources give interleaved stereo floats, left then right, which is the layout the block loop
// cuts up.
std::vector<float> bench_audio() {
    if (const char *path = std::getenv("ZORVI_BENCH_AUDIO")) {
        std::ifstream in(path, std::ios::binary);
        // The division drops a trailing partial float: a 10-byte file gives 2 samples, and only 8
        // bytes are read.
        std::vector<float> out(static_cast<size_t>(fs::file_size(path) / sizeof(float)));
        in.read(reinterpret_cast<char *>(out.data()), static_cast<long>(out.size() * 4));
        return out;
    }
    // 48,000 frames x 600 s x 2 channels is 57.6 million floats, about 230 MB.
    std::vector<float> out(48000u * 600u * 2u);
    for (size_t i = 0; i < out.size() / 2; ++i)
        out[2 * i] = out[2 * i + 1] =
            0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / 48000.0));
    return out;
}

void BM_MasterRecorderProgramAndCompliance(benchmark::State &state) {
    // Static, so the audio is loaded or generated once, ahead of the timed loop.
    static const std::vector<float> audio = bench_audio();
    // mkdtemp fills in the X's in place, so this must be a writable array; the returned pointer
    // refers to it.
    char pattern[] = "/tmp/zorvi-recbench-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (!made) {
        state.SkipWithError("no temp folder");
        return;
    }
    const fs::path dir(made);
    uint64_t bytes = 0;
    for (auto _ : state) {
        auto cells = std::make_shared<audio::RecorderCells>();
        audio::RecorderEnvironment env;
        env.disk_free = audio::measure_disk_free;
        env.rate_hint = [] { return 48000u; };
        audio::RecorderCore core(cells, audio::RecorderClock::system(), env);
        audio::ConfigureCompliance compliance;
        compliance.folder = (dir / "comp").string();
        compliance.format = "mp3";
        compliance.min_free_mb = 500;
        compliance.bitrate_kbps = 128;
        compliance.segment_minutes = 60;
        compliance.retention_days = 30;
        compliance.enabled = true;
        // Both recordings are set up before the first block, so each block passed to the core
        // arrives with the two of them requested.
        core.handle(compliance);
        audio::StartProgram program;
        program.program_id = "bench";
        program.title = "Bench";
        program.folder = (dir / "rec").string();
        program.format = "mp3";
        program.bitrate_kbps = 192;
        core.handle(program);
        audio::TapBlock block;
        block.sample_rate = 48000;
        // 960 floats are 480 stereo frames, or 10 ms, so ten minutes make 60,000 blocks. A shorter
        // remainder at the end is left out.
        for (size_t at = 0; at + 960 <= audio.size(); at += 960) {
            block.samples.assign(audio.begin() + static_cast<long>(at),
                                 audio.begin() + static_cast<long>(at + 960));
            core.on_block(block);
        }
        // Nobody reads rx, since the stop is handled on this same thread; the capacity of one
        // leaves room for a reply without a reader.
        auto [tx, rx] = platform::bounded_channel<std::optional<std::string>>(1);
        core.handle(audio::StopProgram{std::move(tx)});
        compliance.enabled = false;
        core.handle(compliance);
        // Counted only after both recordings have been told to stop, and reset each time so the
        // counter describes the last iteration. At the nominal bitrates, ten minutes come to about
        // 14.4 MB + 9.6 MB = 24 MB.
        bytes = 0;
        for (const auto &e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file())
                bytes += e.file_size();
        std::error_code ec;
        // Emptied so that another iteration would count only its own files. This cleanup falls
        // inside the timed loop.
        fs::remove_all(dir / "rec", ec);
        fs::remove_all(dir / "comp", ec);
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_MasterRecorderProgramAndCompliance)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
