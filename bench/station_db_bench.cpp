// Station database and its stored records:
//   queue_save of 1000 rows (in process; bench/queue_save_vs_sqlite3.sh compares whole processes)
//   parse_json_app_settings / parse_json_broadcast_cfg (20 outputs) vs nlohmann::json::parse
//   10,000 session_state updates through the settings writer vs 10,000 direct setting_set calls
#include "db/settings_keys.hpp"
#include "db/settings_writer.hpp"
#include "db/station_db.hpp"
#include "records/app_settings.hpp"
#include "records/broadcast_cfg.hpp"
#include "temp_station.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace zorvi;
namespace fs = std::filesystem;

using TempDb = bench::TempStation;

// Every tenth row, starting with row 0, is urgent, which makes 100 of 1000; sort_order follows the
// position in the vector, and the durations differ, from 200 s up to 1199 s for row 999.
std::vector<records::QueueRow> queue_rows(int n) {
    std::vector<records::QueueRow> rows;
    for (int i = 0; i < n; ++i) {
        records::QueueRow r;
        r.slot_id = "slot-" + std::to_string(i);
        r.path = "/music/library/artist/album/track-" + std::to_string(i) + ".flac";
        r.title = "Track number " + std::to_string(i);
        r.artist = "Some Artist";
        r.album = "Some Album";
        r.duration_secs = 200.0 + i;
        r.bpm = 120.0f;
        r.priority = i % 10 == 0 ? "urgent" : "normal";
        r.sort_order = i;
        rows.push_back(std::move(r));
    }
    return rows;
}

void BM_QueueSave1000(benchmark::State &state) {
    TempDb t;
    // Built once, so the loop times the save alone; each pass saves the same rows into the same
    // database.
    const auto rows = queue_rows(1000);
    for (auto _ : state) {
        auto r = t.db->queue_save(rows);
        if (!r)
            state.SkipWithError(r.error().text().c_str());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
// Wall time, since time spent waiting for the disk does not show in CPU time.
BENCHMARK(BM_QueueSave1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fields not set here keep the record's own defaults. Both settings benchmarks take their text
// from here, so the two parsers read the same bytes.
std::string settings_text() {
    records::AppSettings s;
    s.output_device = "USB Audio Device";
    s.program_recording_dir = "/home/user/Music/Recordings";
    s.compliance_logger_dir = "/home/user/Music/Compliance";
    s.now_playing_webhook_url = "https://example.invalid/hook";
    return s.to_json_text();
}

// Outputs differ only in id and label, so the text grows almost linearly with their number; 20
// gives out-0 to out-19.
std::string profile_text(int outputs) {
    records::BroadcastCfg cfg;
    cfg.encoder = {"mp3", 128, 3, 16, 16};
    for (int i = 0; i < outputs; ++i) {
        records::BroadcastOutputCfg o;
        o.id = "out-" + std::to_string(i);
        o.output_type = "icecast";
        o.label = "Main stream " + std::to_string(i);
        o.enabled = true;
        o.host = "stream.example.invalid";
        o.port = 8000;
        o.mount = "/live";
        o.username = "source";
        o.password = "hackme";
        o.stream_name = "Station";
        o.stream_bitrate_kbps = 128;
        o.stream_public = false;
        cfg.outputs.push_back(std::move(o));
    }
    return cfg.to_json_text();
}

void BM_ParseAppSettings(benchmark::State &state) {
    const std::string text = settings_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(records::parse_json_app_settings(text));
    // Counted in bytes of text, so the rate can be set beside that of the generic parser below.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseAppSettings);

void BM_NlohmannParseAppSettings(benchmark::State &state) {
    const std::string text = settings_text();
    // The result is a generic document tree; no settings record is filled from it.
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NlohmannParseAppSettings);

void BM_ParseBroadcastCfg20(benchmark::State &state) {
    const std::string text = profile_text(20);
    for (auto _ : state)
        benchmark::DoNotOptimize(records::parse_json_broadcast_cfg(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseBroadcastCfg20);

void BM_NlohmannParseBroadcastCfg20(benchmark::State &state) {
    const std::string text = profile_text(20);
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NlohmannParseBroadcastCfg20);

constexpr int kUpdates = 10000;

// The crossfader position is i % 100, so neighbouring updates differ and the texts repeat after
// 100: i = 123 gives 23.0, and the last update, i = 9999, gives 99.0.
std::string session_text(int i) {
    return "{\"deckA\":{\"trackPath\":null,\"positionSecs\":0.0,\"gain\":1.0},\"deckB\":{"
           "\"trackPath\":null,\"positionSecs\":0.0,\"gain\":1.0},\"crossfaderPos\":" +
           std::to_string(i % 100) + ".0,\"crossfaderCurve\":1,\"masterGain\":1.0}";
}

// Until the last value is stored.
void BM_SessionUpdatesThroughWriter(benchmark::State &state) {
    TempDb t;
    for (auto _ : state) {
        // Made inside the timed loop, so starting and ending the writer count too; it is destroyed
        // before the database it was given.
        db::SettingsWriter writer(*t.db);
        for (int i = 0; i < kUpdates; ++i)
            writer.submit(db::keys::kSessionState, session_text(i));
        // Without this wait the loop could end with values still on their way to the database, and
        // the time would not compare with the direct calls below.
        writer.drain();
    }
    state.SetItemsProcessed(state.iterations() * kUpdates);
}
BENCHMARK(BM_SessionUpdatesThroughWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionUpdatesDirect(benchmark::State &state) {
    TempDb t;
    for (auto _ : state) {
        // One call after another on this thread, with no writer in between.
        for (int i = 0; i < kUpdates; ++i)
            (void)t.db->setting_set(db::keys::kSessionState, session_text(i));
    }
    state.SetItemsProcessed(state.iterations() * kUpdates);
}
// One pass is already 10,000 calls, so the library is kept from repeating it to reach its usual
// minimum time.
BENCHMARK(BM_SessionUpdatesDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
