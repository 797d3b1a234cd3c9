#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"

#include "audio/broadcast_pipeline/fake_broadcast_parts.hpp"
#include "audio/encoders/passthrough/passthrough_encoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace zorvi::audio {
namespace {

using test::FakeOutput;
using test::OutputJournal;

struct Rig {
    std::shared_ptr<BroadcastPipeline> pipeline;
    std::shared_ptr<std::atomic<bool>> broadcasting = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<TapPool> pool = TapPool::create(20, 480);
    std::shared_ptr<OutputJournal> pcm = std::make_shared<OutputJournal>();
    std::vector<std::shared_ptr<OutputJournal>> encoded;

    explicit Rig(int encoded_outputs) {
        auto p = std::make_unique<BroadcastPipeline>(
            std::make_unique<PassthroughEncoder>(), 48000,
            PipelineOptions{WorkerTiming{[](std::chrono::milliseconds) {}},
                            std::chrono::milliseconds(5000)});
        EXPECT_TRUE(
            start_pcm_output(*p, "pcm", "Pcm", "wav_recorder", std::make_unique<FakeOutput>(pcm)));
        for (int i = 0; i < encoded_outputs; ++i) {
            encoded.push_back(std::make_shared<OutputJournal>());
            spawn_output_worker(*p, "e" + std::to_string(i), "E" + std::to_string(i), "icecast", {},
                                std::make_unique<FakeOutput>(encoded.back()));
        }
        EXPECT_TRUE(p->start());
        pipeline = std::move(p);
    }

    // Sends `blocks` render periods as the render callback would, retrying a full channel.
    void produce(TapSender &tx, int blocks) {
        // hang bound: the encoder loop frees a block within microseconds; a channel or pool
        // that stays full fails the test here instead.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int b = 0; b < blocks; ++b) {
            for (;;) {
                if (std::chrono::steady_clock::now() > until) {
                    ADD_FAILURE() << "block " << b << " found no room";
                    return;
                }
                auto h = pool->acquire(480);
                if (!h) {
                    std::this_thread::yield();
                    continue;
                }
                h->sample_rate = 48000;
                std::fill(h->samples.begin(), h->samples.end(), float(b));
                if (tx.send(std::move(h)) == TapSendStatus::Sent)
                    break;
                std::this_thread::yield();
            }
        }
    }
};

TEST(broadcast_pipeline_concurrency, encoder_loop_processes_and_drains_every_block) {
    Rig rig(3);
    auto [tx, rx] = tap_channel(16);
    std::thread encoder(
        [&, rx = std::move(rx)]() mutable { broadcast_encoder_loop(std::move(rx), rig.pipeline); });
    std::atomic<bool> done{false};
    // Commands and the event pump use the pipeline while blocks flow.
    std::thread other([&] {
        while (!done) {
            rig.pipeline->update_metadata("t", "a");
            (void)rig.pipeline->statuses();
            (void)rig.pipeline->is_output_active("e1");
        }
    });
    rig.produce(tx, 400);
    // Stop as the engine does: flag, close the tap, join; queued blocks are still processed.
    rig.broadcasting->store(false);
    tx.reset();
    encoder.join();
    done = true;
    other.join();
    EXPECT_EQ(rig.pool->available(), rig.pool->capacity()); // every block went back

    rig.pipeline->stop();
    // The PCM worker wrote what reached its queue; what did not is counted as dropped.
    const auto pcm = rig.pipeline->statuses().back();
    EXPECT_EQ(rig.pcm->count("pcm:960") + pcm.dropped_frames / 480, 400u);
    // Each worker got what fit into its channel; the drops are counted, never more than sent.
    for (auto &j : rig.encoded)
        EXPECT_LE(j->count("write:"), 400u);
}

// The engine sets its running flag only after the encoder thread exists; a loop that looks
// before then must still carry every block.
TEST(broadcast_pipeline_concurrency, encoder_loop_started_before_the_flag_carries_audio) {
    Rig rig(1);
    rig.broadcasting->store(false);
    auto [tx, rx] = tap_channel(16);
    std::thread encoder(
        [&, rx = std::move(rx)]() mutable { broadcast_encoder_loop(std::move(rx), rig.pipeline); });
    rig.produce(tx, 50);
    rig.broadcasting->store(true);
    rig.produce(tx, 50);
    tx.reset();
    encoder.join();
    EXPECT_EQ(rig.pool->available(), rig.pool->capacity());
    rig.pipeline->stop();
    const auto pcm = rig.pipeline->statuses().back();
    EXPECT_EQ(rig.pcm->count("pcm:960") + pcm.dropped_frames / 480, 100u);
}

// The master output stops delivering: after kNoAudioAfter without a block every output says
// so, and the first block back puts them on air again.
TEST(broadcast_pipeline_concurrency, outputs_report_missing_audio_and_recover) {
    Rig rig(1);
    auto [tx, rx] = tap_channel(16);
    std::thread encoder([&, rx = std::move(rx)]() mutable {
        broadcast_encoder_loop(std::move(rx), rig.pipeline, std::chrono::milliseconds(20));
    });
    auto all_are = [&](OutputState state, std::optional<std::string> error) {
        auto all = rig.pipeline->statuses();
        return std::all_of(all.begin(), all.end(), [&](const OutputStatus &s) {
            return s.state == state && s.last_error == error;
        });
    };
    rig.produce(tx, 10);
    ASSERT_TRUE(test::eventually([&] { return all_are(OutputState::OnAir, std::nullopt); }));
    // No more blocks: the encoder keeps waking and marks both outputs.
    ASSERT_TRUE(test::eventually(
        [&] { return all_are(OutputState::Degraded, std::string(kNoAudioText)); }));
    rig.produce(tx, 5);
    EXPECT_TRUE(test::eventually([&] { return all_are(OutputState::OnAir, std::nullopt); }));
    tx.reset();
    encoder.join();
    rig.pipeline->stop();
}

TEST(broadcast_pipeline_concurrency, outputs_come_and_go_while_blocks_flow) {
    Rig rig(4);
    auto [tx, rx] = tap_channel(16);
    std::thread encoder(
        [&, rx = std::move(rx)]() mutable { broadcast_encoder_loop(std::move(rx), rig.pipeline); });
    std::thread changer([&] {
        for (int i = 0; i < 4; ++i) {
            rig.pipeline->remove_output("e" + std::to_string(i));
            spawn_output_worker(*rig.pipeline, "n" + std::to_string(i), "N" + std::to_string(i),
                                "icecast", {},
                                std::make_unique<FakeOutput>(std::make_shared<OutputJournal>()));
        }
    });
    rig.produce(tx, 300);
    changer.join();
    rig.broadcasting->store(false);
    tx.reset();
    encoder.join();
    EXPECT_EQ(rig.pipeline->statuses().size(), 5u);
    rig.pipeline->stop();
    EXPECT_EQ(rig.pipeline->statuses().size(), 1u);
}

} // namespace
} // namespace zorvi::audio
