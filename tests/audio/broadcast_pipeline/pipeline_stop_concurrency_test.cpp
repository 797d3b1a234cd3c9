#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"

#include "audio/broadcast_pipeline/fake_broadcast_parts.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

namespace zorvi::audio {
namespace {

using namespace std::chrono_literals;
using test::FakeEncoder;
using test::FakeOutput;
using test::OutputJournal;

TapBlock one_block() {
    TapBlock b;
    b.samples.assign(2, 0.25f);
    b.sample_rate = 48000;
    return b;
}

// Two outputs whose destinations stopped taking bytes: the stop waits once for both, not once
// each, and the workers it left behind still end on their own with what they own.
TEST(pipeline_stop_concurrency, stalled_outputs_share_one_wait_and_end_on_their_own) {
    log::CaptureSink logs;
    auto pipeline = std::make_unique<BroadcastPipeline>(
        std::make_unique<FakeEncoder>(std::make_shared<FakeEncoder::Calls>()), 48000,
        PipelineOptions{WorkerTiming{[](std::chrono::milliseconds) {}}, 300ms});
    std::vector<std::shared_ptr<OutputJournal>> journals;
    for (std::string id : {"a", "b"}) {
        journals.push_back(std::make_shared<OutputJournal>());
        spawn_output_worker(*pipeline, id, "Out " + id, "icecast", {},
                            std::make_unique<FakeOutput>(journals.back()));
    }
    ASSERT_TRUE(pipeline->start());
    ASSERT_TRUE(test::eventually([&] {
        auto all = pipeline->statuses();
        return std::all_of(all.begin(), all.end(),
                           [](auto &s) { return s.state == OutputState::OnAir; });
    }));
    for (auto &j : journals) {
        std::lock_guard lock(j->mutex);
        j->block_writes = true;
    }
    pipeline->process_block(one_block());
    for (auto &j : journals)
        ASSERT_TRUE(j->wait_for([&] { return j->in_write; }));
    for (int i = 0; i < 64; ++i) // both channels full
        pipeline->process_block(one_block());

    pipeline->stop();
    for (std::string label : {"Out a", "Out b"}) {
        EXPECT_TRUE(logs.contains(
            log::Level::Error,
            fmt::format("[broadcast_pipeline] final packet for output '{}' was not delivered",
                        label)));
        EXPECT_TRUE(logs.contains(log::Level::Warn,
                                  fmt::format("[broadcast_pipeline] worker thread "
                                              "'zorvi-output-{}' still busy; left to end on its "
                                              "own",
                                              label)));
    }
    pipeline.reset(); // nothing of the pipeline is left for the workers to touch

    for (auto &j : journals) {
        j->release_writes();
        // The queued packets are written, the closed channel seen, the output stopped and freed.
        EXPECT_TRUE(j->wait_for([&] { return j->destroyed; }));
        EXPECT_EQ(j->count("write:"), 65u);
        EXPECT_EQ(j->snapshot().back(), "stop");
    }
}

} // namespace
} // namespace zorvi::audio
