// Deck changes from command and loader threads while others read the deck.
#include "audio/engine/deck_transport.hpp"

#include "audio/engine/app_handle.hpp"
#include "audio/engine/engine_rig.hpp"
#include "support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace zorvi::audio {
namespace {

LoadedTrack track_of(uint64_t frames, std::string title) {
    LoadedTrack t;
    t.path = "/m/" + title;
    t.title = std::move(title);
    t.frames = frames;
    t.samples = std::make_shared<const std::vector<float>>(frames * 2, 0.25f);
    t.sample_rate = 48000;
    t.duration_secs = double(frames) / 48000.0;
    return t;
}

TEST(DeckTransportConcurrency, ReadersSeeWholeTracksWhileInstallsAndUnloadsRun) {
    test::EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    auto deck = rig.engine->deck_a;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) {
            deck->install_track(track_of(4800, i % 2 ? "odd" : "even"));
            deck->play();
            deck->seek_seconds(0.05);
            if (i % 3 == 0)
                deck->unload();
        }
        done = true;
    });
    bool consistent = true;
    while (!done) {
        auto p = deck->payload("A");
        // Details come from one lock hold: a title always travels with its own path.
        if (!(p.title.empty() ? p.track_path.empty() : p.track_path == "/m/" + p.title))
            consistent = false;
        rig.advance(1); // the render callback copies from whatever is installed
    }
    writer.join();
    EXPECT_TRUE(consistent);
}

struct Count : AppHandle {
    std::mutex mutex;
    std::vector<std::string> payloads;
    Result<void> emit(std::string_view, std::string payload) override {
        std::lock_guard lock(mutex);
        payloads.push_back(std::move(payload));
        return {};
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return payloads.size();
    }
};

TEST(DeckTransportConcurrency, TwoLoadsOnOneDeckBothReportAndOneWins) {
    test::EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    auto events = std::make_shared<Count>();
    attach_app_handle(*rig.engine, events);
    test::AudioFixture one;
    one.seconds = 0.2;
    one.tags = {{"title", "One"}};
    test::AudioFixture two = one;
    two.tags = {{"title", "Two"}};
    auto a = test::make_audio_fixture(one);
    auto b = test::make_audio_fixture(two);
    ASSERT_TRUE(a && b);
    rig.engine->load_track("B", a->string(), true);
    rig.engine->load_track("B", b->string(), false);
    ASSERT_TRUE(test::wait_until([&] { return events->size() >= 4; }, std::chrono::seconds(30)));
    auto title = rig.engine->deck_b->payload("B").title;
    EXPECT_TRUE(title == "One" || title == "Two") << title;
}

} // namespace
} // namespace zorvi::audio
