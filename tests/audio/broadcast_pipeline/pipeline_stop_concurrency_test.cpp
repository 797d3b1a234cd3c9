#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"

#include "audio/broadcast_pipeline/fake_broadcast_parts.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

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

// An encoder that keeps a whole file hands it out in pieces at stop. Each output gets every
// piece in order, also one whose channel is full for a moment; one that stays full for the
// whole budget is reported once and gets no later piece, which would only follow a hole.
TEST(pipeline_stop_concurrency, tail_pieces_reach_every_output_that_takes_them_in_time) {
    log::CaptureSink logs;
    auto calls = std::make_shared<FakeEncoder::Calls>();
    auto encoder = std::make_unique<FakeEncoder>(calls);
    encoder->pieces = {"P1", "P2", "P3"};
    auto pipeline = std::make_unique<BroadcastPipeline>(
        std::move(encoder), 48000,
        PipelineOptions{WorkerTiming{[](std::chrono::milliseconds) {}}, 3s});
    std::map<std::string, std::shared_ptr<OutputJournal>> j;
    for (std::string label : {"Fast", "Slow", "Stuck"}) {
        j[label] = std::make_shared<OutputJournal>();
        spawn_output_worker(*pipeline, label, label, "file", {},
                            std::make_unique<FakeOutput>(j[label]));
    }
    ASSERT_TRUE(pipeline->start());
    ASSERT_TRUE(test::eventually([&] {
        auto all = pipeline->statuses();
        return std::all_of(all.begin(), all.end(),
                           [](auto &s) { return s.state == OutputState::OnAir; });
    }));
    for (auto *label : {"Slow", "Stuck"}) {
        std::lock_guard lock(j[label]->mutex);
        j[label]->block_writes = true;
    }
    pipeline->process_block(one_block());
    for (auto *label : {"Slow", "Stuck"})
        ASSERT_TRUE(j[label]->wait_for([&] { return j[label]->in_write; }));
    for (int i = 0; i < 64; ++i) // both channels full
        pipeline->process_block(one_block());

    const std::string stuck_line =
        "[broadcast_pipeline] final packet for output 'Stuck' was not delivered";
    std::thread release([&] {
        // Slow catches up once the tail is being handed out; Stuck only after it was given up.
        test::eventually([&] {
            std::lock_guard lock(calls->mutex);
            return calls->flushed == 1;
        });
        j["Slow"]->release_writes();
        test::eventually([&] { return logs.count(stuck_line) == 1; });
        j["Stuck"]->release_writes();
    });
    pipeline->stop();
    release.join();
    pipeline.reset();
    // Past the budget the workers finish on their own.
    for (auto &[label, journal] : j)
        ASSERT_TRUE(journal->wait_for([&] { return journal->destroyed; })) << label;

    const std::vector<std::string> tail = {"write:P1", "write:P2", "write:P3", "stop"};
    for (auto *label : {"Fast", "Slow"}) {
        auto seen = j[label]->snapshot();
        ASSERT_GE(seen.size(), tail.size()) << label;
        EXPECT_EQ(std::vector<std::string>(seen.end() - 4, seen.end()), tail) << label;
        EXPECT_EQ(
            logs.count(fmt::format(
                "[broadcast_pipeline] final packet for output '{}' was not delivered", label)),
            0u);
    }
    EXPECT_EQ(j["Slow"]->count("write:B"), 65u); // nothing it had queued was pushed out
    EXPECT_EQ(j["Stuck"]->count("write:P"), 0u);
    EXPECT_EQ(logs.count(stuck_line), 1u);
}

} // namespace
} // namespace zorvi::audio
