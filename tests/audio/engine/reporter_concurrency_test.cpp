// The pump's cycle against what runs beside it in the studio: queue commands, mixer changes
// with their session writes, deck loads and the render callback on a running clock.
#include "audio/engine/reporter.hpp"

#include "audio/engine/advance.hpp"
#include "audio/engine/app_handle.hpp"
#include "audio/engine/engine_rig.hpp"
#include "audio/engine/play_queue.hpp"
#include "audio/engine/restore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace zorvi::audio {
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
                                 std::chrono::seconds(30)));
    stop.store(true);
    pump.join();
    flush_state_to_db(*rig.engine);
    EXPECT_GE(events->queue_events.load(), 60);
    EXPECT_GT(events->deck_events.load(), 0);
}

} // namespace
} // namespace zorvi::audio
