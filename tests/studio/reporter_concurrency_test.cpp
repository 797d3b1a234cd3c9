// The pump's cycle against what runs beside it in the studio: queue commands, mixer changes
// with their session writes, deck loads and the render callback on a running clock.
#include "studio/reporter.hpp"

#include "audio/engine/decks.hpp"
#include "audio/engine/mixer.hpp"
#include "db/station_store.hpp"
#include "records/json/reader.hpp"
#include "studio/advance.hpp"
#include "studio/app_handle.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/engine_rig.hpp"
#include "studio/restore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvi::studio {
using audio::AppHandle;
using audio::GainSettings;

namespace {

namespace fs = std::filesystem;

struct Counting : AppHandle {
    std::atomic<int> queue_events{0};
    std::atomic<int> deck_events{0};
    Result<void> emit(std::string_view event, std::string) override {
        if (event == "queue-changed")
            ++queue_events;
        if (event == "deck-state-changed")
            ++deck_events;
        return {};
    }
};

TEST(ReporterConcurrency, CyclesRunBesideCommandsLoadsAndTheRenderCallback) {
    test::EngineRig rig("", /*clock_stopped=*/false);
    ASSERT_TRUE(rig.engine) << rig.error;
    auto events = std::make_shared<Counting>();
    fs::path data = rig.dir.path() / "data";
    restore_at_startup(*rig.engine, events, data);
    ASSERT_TRUE(rig.engine->station_store->is_open());
    fs::path tone = rig.dir.path() / "t.wav";
    auto made = test::run_process(
        {"sox", "-n", "-r", "48000", "-c", "2", tone.string(), "synth", "0.2", "sine", "300"});
    ASSERT_TRUE(made.ok()) << made.err;

    std::atomic<bool> stop{false};
    std::thread pump([&] {
        ReporterState state;
        while (!stop.load())
            reporter_cycle(*rig.engine, state);
    });
    std::thread mixer([&] {
        for (int i = 0; i < 200; ++i) {
            rig.engine->mixer->edit(
                [i](GainSettings &g) { g.crossfader = static_cast<float>(i % 11) / 10.0f; });
            rig.engine->persist_session_state();
        }
    });
    for (int i = 0; i < 60; ++i) {
        records::PlaylistEntry e;
        e.path = tone.string();
        e.title = "t" + std::to_string(i);
        ASSERT_TRUE(i % 3 ? rig.engine->queue->push(e) : rig.engine->queue->push_urgent(e));
        if (i % 10 == 0)
            rig.engine->decks->load_track(i % 20 ? "A" : "B", tone.string(), true);
        if (i % 7 == 0)
            (void)rig.engine->queue->snapshot();
    }
    mixer.join();
    // Short tracks end while the pump runs, so advances take queue heads too.
    ASSERT_TRUE(test::wait_until([&] { return rig.engine->queue->snapshot().size() < 60; },
                                 // hang bound: short tracks ending while the pump runs.
                                 std::chrono::seconds(60)));
    stop.store(true);
    pump.join();
    flush_state_to_db(*rig.engine);
    EXPECT_GE(events->queue_events.load(), 60);
    EXPECT_GT(events->deck_events.load(), 0);
}

// Deck A's events in the order the page receives them, as "state|path". The pump's first
// report of a loaded, paused deck is held in the handle for a while, or until a "stopped" from
// elsewhere overtakes it.
struct HeldReport : AppHandle {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> a;
    std::thread::id pump;
    std::atomic<bool> held{false};
    bool stopped = false;
    Result<void> emit(std::string_view event, std::string payload) override {
        if (event != "deck-state-changed")
            return {};
        auto v = records::json::parse_json_value(payload);
        if (!v || !v->is_object() || v->find("deck")->as_string() != "A")
            return {};
        std::string e = v->find("state")->as_string() + "|" + v->find("track_path")->as_string();
        std::unique_lock lock(mutex);
        if (std::this_thread::get_id() == pump && e.starts_with("paused|/") && !held) {
            held = true;
            stopped = false;
            // hang bound: not a bound, the hold that lets a stopped sent elsewhere overtake this
            // report; past it the report goes out anyway.
            cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return stopped; });
        }
        if (e == "stopped|") {
            stopped = true;
            cv.notify_all();
        }
        a.push_back(std::move(e));
        return {};
    }
};

// The page takes the "stopped" of an unload as the end of the deck's track: a "paused" the pump
// read before the unload must reach it first, or the emptied deck shows the old track again.
TEST(ReporterConcurrency, APausedReadBeforeAnUnloadGoesOutBeforeItsStopped) {
    test::EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    auto events = std::make_shared<HeldReport>();
    attach_app_handle(*rig.engine, events);
    fs::path tone = rig.dir.path() / "t.wav";
    auto made = test::run_process(
        {"sox", "-n", "-r", "48000", "-c", "2", tone.string(), "synth", "1", "sine", "300"});
    ASSERT_TRUE(made.ok()) << made.err;

    std::atomic<bool> stop{false};
    std::thread pump([&] {
        {
            std::lock_guard lock(events->mutex);
            events->pump = std::this_thread::get_id();
        }
        ReporterState state;
        while (!stop.load())
            reporter_cycle(*rig.engine, state);
    });
    rig.engine->decks->load_track("A", tone.string(), false);
    // hang bound: one short decode and the pump's next cycle.
    ASSERT_TRUE(test::wait_until([&] { return events->held.load(); }, std::chrono::seconds(60)));
    rig.engine->decks->unload("A");
    stop.store(true);
    pump.join();

    // Once the loaded track has been reported, a "stopped" ends it for good.
    std::lock_guard lock(events->mutex);
    const auto &a = events->a;
    auto loaded = std::find_if(a.begin(), a.end(), [](const auto &e) { return !e.ends_with("|"); });
    auto gone = std::find(loaded, a.end(), "stopped|");
    ASSERT_NE(gone, a.end());
    for (auto it = gone; it != a.end(); ++it)
        EXPECT_TRUE(it->ends_with("|")) << *it << " came after the unload's \"stopped\"";
}

} // namespace
} // namespace zorvi::studio
