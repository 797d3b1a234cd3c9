// The event pump's recurring work.
// queue_changed_payload: the "queue-changed" text of a 1000-slot queue (snapshot and JSON);
//   with ZORVI_BENCH_OUT set the text is also written there, so bench/pump_vs_jq.sh can time
//   `jq -c .` re-writing the same text in the same run.
// pump_cycle: one cycle's work with both decks playing and loud meters (two deck payloads, the
//   meter copy and its "meter-update" text, the on-air test); "of_33ms" is the time per cycle
//   over the pump's 33 ms sleep.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "audio/engine/decks.hpp"
#include "audio/engine/mixer.hpp"
#include "db/station_store.hpp"
#include "platform/audio_host/virtual_host.hpp"
#include "records/json/writer.hpp"
#include "studio/app_handle.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/reporter.hpp"

namespace {

using namespace zorvi;
using namespace zorvi::audio;
using namespace zorvi::studio;

// Accepts every event and drops it, so the text is built as it would be for the page.
struct DropEvents : AppHandle {
    Result<void> emit(std::string_view, std::string payload) override {
        benchmark::DoNotOptimize(payload.data());
        return {};
    }
};

void BM_QueueChangedPayload(benchmark::State &state) {
    PlayQueue queue(std::make_shared<Emitter>(), std::make_shared<db::StationStore>());
    for (int i = 0; i < 1000; ++i) {
        records::PlaylistEntry e;
        e.path = "/music/track-" + std::to_string(i) + ".flac";
        e.title = "Track " + std::to_string(i);
        e.artist = "Artist";
        e.album = "Album";
        e.duration_secs = 200.5 + i;
        e.bpm = 120.0;
        auto done = i % 10 == 0 ? queue.insert_urgent(e) : queue.append(e);
        if (!done) {
            state.SkipWithError("no slot id");
            return;
        }
    }
    if (const char *out = std::getenv("ZORVI_BENCH_OUT"); out && *out) {
        auto text = records::json::to_json_string(queue.snapshot());
        std::ofstream(out) << (text ? *text : std::string());
    }
    for (auto _ : state) {
        auto text = records::json::to_json_string(queue.snapshot());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_QueueChangedPayload)->Unit(benchmark::kMicrosecond);

void BM_PumpCycle(benchmark::State &state) {
    auto host = platform::audio_host::VirtualHost::create(platform::audio_host::VirtualHostOptions{
        platform::audio_host::default_virtual_devices(), std::nullopt, true});
    auto made = AudioEngine::create({host});
    if (!made) {
        state.SkipWithError(made.error().message.c_str());
        return;
    }
    auto engine = *made;
    attach_app_handle(*engine, std::make_shared<DropEvents>());
    auto track = std::make_shared<const std::vector<float>>(48000 * 60 * 2, 0.25f);
    for (auto *deck : {engine->decks->a().get(), engine->decks->b().get()}) {
        LoadedTrack t;
        t.path = "/music/on-air.flac";
        t.title = "On Air";
        t.artist = "Artist";
        t.frames = track->size() / 2;
        t.samples = track;
        t.sample_rate = 48000;
        t.duration_secs = 60.0;
        deck->install_track(std::move(t));
        deck->play();
    }
    {
        std::array<float, kMeterLevelCount> loud;
        loud.fill(0.5f);
        engine->mixer->store_meter_levels(loud);
    }
    ReporterState reporter;
    reporter_cycle(*engine, reporter); // the one announcement happens here, outside the loop
    for (auto _ : state)
        reporter_cycle(*engine, reporter);
    state.counters["of_33ms"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.033,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PumpCycle)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
