/*
 * Drives a BroadcastPipeline with a fake encoder and fake outputs, and checks what reaches each
 * output, what its status says and what is logged. A test adds outputs through PipelineRig, starts
 * the pipeline, feeds it blocks and titles and then reads the outputs' journals. The fake encoder
 * names its packets B1, B2 and so on, which lets a journal show which block arrived and in what
 * order. Outputs work on their own threads, so tests wait for a journal entry or a state before
 * they rely on it. Stuck or failing outputs are scripted through the journal or the fake itself.
 */
#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"

#include "audio/broadcast_pipeline/fake_broadcast_parts.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zorvi::audio {
namespace {

using test::bytes_of;
using test::eventually;
using test::FakeEncoder;
using test::FakeOutput;
using test::OutputJournal;
using Level = log::Level;

// Builds the failed result that tests queue in a fake output, to be returned by one of its next
// calls.
Result<void> err(std::string text) {
    return fail(std::move(text));
}

// Samples are interleaved stereo, two for each frame. Journals count samples while statuses count
// frames: a block of 4 frames shows up as "pcm:8" but adds 4 to dropped_frames.
TapBlock block_of(size_t frames) {
    TapBlock b;
    b.samples.assign(frames * 2, 0.25f);
    b.sample_rate = 48000;
    return b;
}

// A pipeline over a counting encoder, with recorded (not slept) worker waits.
struct PipelineRig {
    // Shared with the encoder, which moves into the pipeline, so tests can still read the counts
    // afterwards.
    std::shared_ptr<FakeEncoder::Calls> calls = std::make_shared<FakeEncoder::Calls>();
    test::SleepLog sleeps;
    // Declared after the sleep log, so the pipeline is destroyed before the log that its worker
    // timing comes from.
    std::unique_ptr<BroadcastPipeline> pipeline;

    explicit PipelineRig(std::string tail = "TAIL", std::string header = "",
                         // hang bound: the stop's wait for the tails, which a healthy fake delivers
                         // in microseconds; stop returns once they are in.
                         std::chrono::milliseconds final_wait = std::chrono::milliseconds(60000)) {
        pipeline = std::make_unique<BroadcastPipeline>(
            std::make_unique<FakeEncoder>(calls, std::move(tail), std::move(header)), 44100,
            PipelineOptions{sleeps.timing(), final_wait});
    }

    // Adds an output that receives encoded packets and returns its journal. The setup callback has
    // to run before the output is moved into the pipeline, as the test cannot reach it afterwards;
    // the shared journal stays readable even once the output is destroyed.
    std::shared_ptr<OutputJournal>
    add_encoded(std::string id, std::string label,
                const std::function<void(FakeOutput &)> &setup = {}) {
        auto journal = std::make_shared<OutputJournal>();
        auto out = std::make_unique<FakeOutput>(journal);
        if (setup)
            setup(*out);
        spawn_output_worker(*pipeline, std::move(id), std::move(label), "icecast", {},
                            std::move(out));
        return journal;
    }
    // Same for an output that takes raw samples. Before the pipeline starts, adding one succeeds
    // even if its start is scripted to fail, since the output is only started later.
    std::shared_ptr<OutputJournal> add_pcm(std::string id, std::string label,
                                           const std::function<void(FakeOutput &)> &setup = {}) {
        auto journal = std::make_shared<OutputJournal>();
        auto out = std::make_unique<FakeOutput>(journal);
        if (setup)
            setup(*out);
        EXPECT_TRUE(start_pcm_output(*pipeline, std::move(id), std::move(label), "wav_recorder",
                                     std::move(out)));
        return journal;
    }
    // Returns the first entry with this id, and encoded outputs are listed before PCM ones. An
    // unknown id fails the test and gives a default status.
    OutputStatus status_of(std::string_view id) {
        for (auto &s : pipeline->statuses())
            if (s.id == id)
                return s;
        ADD_FAILURE() << "no status " << id;
        return {};
    }
    // Polls, because workers change their state on their own threads. The id must be listed during
    // the whole wait, or status_of records a failure.
    bool wait_state(std::string_view id, OutputState state) {
        return eventually([&] { return status_of(id).state == state; });
    }
};

TEST(broadcast_pipeline, start_configures_starts_pcm_and_releases_workers) {
    log::CaptureSink logs;
    PipelineRig rig;
    auto enc = rig.add_encoded("e1", "Main");
    auto good = rig.add_pcm("p1", "Disk");
    auto bad = rig.add_pcm("p2", "Card",
                           [](FakeOutput &o) { o.start_results.push_back(err("no device")); });

    EXPECT_EQ(rig.status_of("p1").state, OutputState::Stopped); // listed, not started yet
    EXPECT_EQ(rig.status_of("e1").state, OutputState::Stopped);
    // One PCM output that cannot start does not fail the pipeline's start; it shows only in that
    // output's status and in the log.
    ASSERT_TRUE(rig.pipeline->start());
    // Whether or not its worker has woken yet, a started output never reads stopped.
    EXPECT_TRUE(records::output_state_is_active(rig.status_of("e1").state));
    // The encoder is configured once, with the rate given to the pipeline's constructor and two
    // channels.
    EXPECT_EQ(rig.calls->configured, (std::vector<std::pair<uint32_t, uint8_t>>{{44100, 2}}));
    EXPECT_EQ(rig.status_of("p1").state, OutputState::OnAir);
    auto failed = rig.status_of("p2");
    EXPECT_EQ(failed.state, OutputState::Failed);
    EXPECT_EQ(failed.last_error, "no device");
    EXPECT_TRUE(logs.contains(Level::Warn,
                              "[broadcast_pipeline] PCM output 'Card' failed to start: no device"));
    // The failed PCM output is included in the count of 2.
    EXPECT_TRUE(
        logs.contains(Level::Info, "[broadcast_pipeline] started: 1 encoded + 2 PCM outputs"));
    EXPECT_TRUE(rig.wait_state("e1", OutputState::OnAir));

    auto again = rig.pipeline->start();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "BroadcastPipeline is already running");

    // A failed PCM output stays listed and is never written.
    rig.pipeline->process_block(block_of(4));
    // Two calls are the start and the one block.
    ASSERT_TRUE(good->wait_for([&] { return good->calls.size() >= 2; }));
    EXPECT_EQ(good->count("pcm:8"), 1u);
    EXPECT_EQ(bad->count("pcm:"), 0u);

    std::vector<std::string> ids;
    for (auto &s : rig.pipeline->statuses())
        ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"e1", "p1", "p2"})); // encoded first
}

TEST(broadcast_pipeline, blocks_are_ignored_before_start_and_after_stop) {
    PipelineRig rig;
    auto pcm = rig.add_pcm("p1", "Disk");
    rig.pipeline->process_block(block_of(4));
    ASSERT_TRUE(rig.pipeline->start());
    rig.pipeline->stop();
    rig.pipeline->process_block(block_of(4));
    // Neither block got as far as the encoder, so the pipeline ignores them before any encoding
    // work is done.
    EXPECT_EQ(rig.calls->encoded, 0);
    EXPECT_EQ(pcm->count("pcm:"), 0u);
}

TEST(broadcast_pipeline, each_block_is_encoded_once_and_shared_by_every_worker) {
    PipelineRig rig;
    std::vector<std::shared_ptr<OutputJournal>> journals;
    for (int i = 0; i < 3; ++i)
        journals.push_back(rig.add_encoded("e" + std::to_string(i), "L" + std::to_string(i)));
    ASSERT_TRUE(rig.pipeline->start());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(rig.wait_state("e" + std::to_string(i), OutputState::OnAir));
    rig.pipeline->process_block(block_of(4));
    rig.pipeline->process_block(block_of(4));
    EXPECT_EQ(rig.calls->encoded, 2);
    for (auto &j : journals)
        ASSERT_TRUE(j->wait_for([&] { return j->calls.size() >= 3; }));
    // The numbers prove the single encoding: if each of the 3 outputs had its own, two blocks
    // would use up B1 to B6 and the journals would differ.
    for (auto &j : journals)
        EXPECT_EQ(j->snapshot(), (std::vector<std::string>{"start", "write:B1", "write:B2"}));
}

TEST(broadcast_pipeline, packets_reach_workers_as_one_shared_buffer) {
    // The fan-out never copies bytes: every worker's packet refers to the same buffer.
    auto [tx1, rx1] = platform::bounded_channel<OutputMessage>(4);
    auto [tx2, rx2] = platform::bounded_channel<OutputMessage>(4);
    EncodedPacket packet(bytes_of("abc"));
    tx1.try_send(packet);
    tx2.try_send(packet);
    auto a = *rx1.recv();
    auto b = *rx2.recv();
    // Equal ids mean both channels delivered the same storage, although the packet was sent as two
    // separate values.
    EXPECT_EQ(a.buffer_id(), b.buffer_id());
    EXPECT_TRUE(EncodedPacket(std::vector<uint8_t>{}).empty());
}

TEST(broadcast_pipeline, encodes_without_encoded_outputs_and_every_pcm_output_writes_each_block) {
    log::CaptureSink logs;
    PipelineRig rig;
    // Only the first write is scripted to fail; later ones succeed.
    auto a_journal =
        rig.add_pcm("A", "LA", [](FakeOutput &o) { o.write_results.push_back(err("disk full")); });
    auto b_journal = rig.add_pcm("B", "LB");
    ASSERT_TRUE(rig.pipeline->start());
    rig.pipeline->process_block(block_of(3));
    rig.pipeline->process_block(block_of(2));
    // The encoder runs for both blocks even though no output takes its packets.
    EXPECT_EQ(rig.calls->encoded, 2);
    for (auto &journal : {a_journal, b_journal}) {
        ASSERT_TRUE(journal->wait_for([&] { return journal->calls.size() >= 3; }));
        // A's journal holds the failed write as well: 3 frames give "pcm:6" and 2 frames "pcm:4".
        // An error does not cost the output its next block.
        EXPECT_EQ(journal->snapshot(), (std::vector<std::string>{"start", "pcm:6", "pcm:4"}));
    }
    // The write after the failed one succeeded: A is back on air, and the failure was logged.
    ASSERT_TRUE(eventually([&] { return rig.status_of("A").state == OutputState::OnAir; }));
    EXPECT_EQ(rig.status_of("A").last_error, std::nullopt);
    EXPECT_TRUE(
        logs.contains(Level::Warn, "[broadcast_pipeline] PCM output 'LA' error: disk full"));
    EXPECT_TRUE(logs.contains(Level::Info, "[broadcast_pipeline] PCM output 'LA' writes again"));
}

// A PCM output stuck in a write (a stalled disk) costs only its own blocks: the encoder never
// waits for it, the encoded output gets every packet, status and titles answer, its lost
// audio is counted and logged once, and the stop answers within its budget.
TEST(broadcast_pipeline, a_stuck_pcm_write_holds_up_nothing_but_its_own_output) {
    log::CaptureSink logs;
    // The write never ends until the test releases it, so the stop here always uses its full wait;
    // 300 ms keeps that short.
    PipelineRig rig("TAIL", "", std::chrono::milliseconds(300));
    auto enc = rig.add_encoded("e1", "Main");
    auto disk = rig.add_pcm("p1", "Disk");
    {
        // The worker thread looks at this flag too, so it is changed under the journal's mutex.
        std::lock_guard lock(disk->mutex);
        disk->block_writes = true;
    }
    ASSERT_TRUE(rig.pipeline->start());
    ASSERT_TRUE(rig.wait_state("e1", OutputState::OnAir));
    rig.pipeline->process_block(block_of(4));
    // The worker must already hold this block before the queue is filled. Otherwise it could take
    // one more from the queue and the drop count would be off by one.
    ASSERT_TRUE(disk->wait_for([&] { return disk->in_write; }));

    // The worker holds one block; its queue takes kPcmQueueBlocks more, the rest are dropped.
    constexpr int kDropped = 50;
    // Paced by the encoded output, so its own channel never fills.
    for (size_t i = 0; i < kPcmQueueBlocks + kDropped; ++i) {
        rig.pipeline->process_block(block_of(4));
        // At i = 0 the encoded output has three calls: its start, the first block and this one.
        // Each further round adds one write.
        ASSERT_TRUE(enc->wait_for([&] { return enc->calls.size() >= i + 3; }));
    }
    const auto stuck = rig.status_of("p1");
    EXPECT_EQ(stuck.state, OutputState::Degraded);
    EXPECT_EQ(stuck.last_error, std::string(kPcmStalledText));
    // Counted in frames, not blocks: 50 dropped blocks of 4 frames are 200.
    EXPECT_EQ(stuck.dropped_frames, uint64_t{kDropped} * 4);
    EXPECT_EQ(logs.count("[broadcast_pipeline] PCM output 'Disk' is not keeping up: dropping its "
                         "audio until it writes again"),
              1u);

    rig.pipeline->update_metadata("T", "A");
    rig.pipeline->wake_for_titles();
    // The queued blocks, the dropped ones and the one the disk hangs on. The encoded output gets
    // them all, and its start and the title bring its calls to blocks + 2.
    const size_t blocks = kPcmQueueBlocks + kDropped + 1;
    ASSERT_TRUE(enc->wait_for([&] { return enc->calls.size() >= blocks + 2; }));
    EXPECT_EQ(enc->count("write:B"), blocks);
    EXPECT_EQ(enc->count("meta:A|T"), 1u);
    EXPECT_EQ(rig.status_of("e1").state, OutputState::OnAir);
    EXPECT_EQ(rig.status_of("e1").dropped_frames, 0u);

    // The stop gives the stuck worker its budget and leaves it; the encoded output is done.
    rig.pipeline->stop();
    EXPECT_EQ(enc->count("stop"), 1u);
    EXPECT_TRUE(disk->wait_for([&] { return disk->in_write; })); // still stuck
    disk->release_writes();
    // hang bound: the left worker writes its queue and ends once the disk answers.
    ASSERT_TRUE(disk->wait_for([&] { return disk->destroyed; }));
    // The block it hung on plus the full queue. The 50 dropped blocks are never written later.
    EXPECT_EQ(disk->count("pcm:"), kPcmQueueBlocks + 1);
}

TEST(broadcast_pipeline, full_channel_drops_and_warns_on_the_first_and_every_hundredth) {
    log::CaptureSink logs;
    PipelineRig rig;
    auto journal = rig.add_encoded("e1", "Slow");
    ASSERT_TRUE(rig.pipeline->start());
    ASSERT_TRUE(rig.wait_state("e1", OutputState::OnAir));
    {
        // Blocked only once the output is on air, so that the start is over and the next packet is
        // the one that hangs.
        std::lock_guard lock(journal->mutex);
        journal->block_writes = true;
    }
    rig.pipeline->process_block(block_of(1)); // the worker takes it and hangs in the write
    ASSERT_TRUE(journal->wait_for([&] { return journal->in_write; }));
    // The channel holds 64 packets while the worker hangs on another, so the last 150 find no
    // room. That passes the warnings at 1 and 100 but stays short of the one due at 200.
    for (int i = 0; i < 64 + 150; ++i)
        rig.pipeline->process_block(block_of(1));

    auto s = rig.status_of("e1");
    EXPECT_EQ(s.dropped_frames, 150u);
    EXPECT_EQ(s.state, OutputState::Degraded);
    EXPECT_TRUE(logs.contains(
        Level::Warn, "[broadcast_pipeline] output 'Slow' channel full — dropped 1 packet(s)"));
    EXPECT_TRUE(logs.contains(
        Level::Warn, "[broadcast_pipeline] output 'Slow' channel full — dropped 100 packet(s)"));
    size_t warnings = 0;
    for (auto &r : logs.records())
        warnings += r.message.find("channel full") != std::string::npos;
    // Two warnings for 150 drops: a slow output must not flood the log.
    EXPECT_EQ(warnings, 2u);

    journal->release_writes();
    // The next successful write puts it back on air.
    ASSERT_TRUE(rig.wait_state("e1", OutputState::OnAir));
    // It then writes what was queued: the packet it hung on and the 64 that fit.
    EXPECT_TRUE(journal->wait_for([&] {
        size_t n = 0;
        for (auto &c : journal->calls)
            n += c.starts_with("write:");
        return n == 65;
    }));
}

TEST(broadcast_pipeline, a_vanished_worker_marks_its_output_failed) {
    log::CaptureSink logs;
    PipelineRig rig;
    rig.add_encoded("e1", "Boom", [](FakeOutput &o) { o.throw_on_start = true; });
    ASSERT_TRUE(rig.pipeline->start());
    // The worker's thread ends by an exception; its channel closes with it.
    ASSERT_TRUE(eventually([&] {
        // Blocks are offered inside the poll because the thread may not have ended yet at the
        // first one; a later one then meets the closed channel.
        rig.pipeline->process_block(block_of(1));
        return rig.status_of("e1").state == OutputState::Failed;
    }));
    EXPECT_EQ(rig.status_of("e1").last_error, "Stream worker disconnected");
    EXPECT_FALSE(rig.pipeline->is_output_active("e1"));
    rig.pipeline->stop();
    EXPECT_TRUE(logs.contains(
        Level::Error,
        "[broadcast_pipeline] worker thread 'zorvi-output-Boom' panicked: Any { .. }"));
}

// A refused output keeps its reason through blocks, titles and silence; the others go on.
TEST(broadcast_pipeline, a_refused_output_stays_failed_with_its_reason) {
    PipelineRig rig;
    auto enc = rig.add_encoded("e1", "Main");
    add_refused_output(*rig.pipeline, "r1", "Other", "icecast", "codec mismatch");
    ASSERT_TRUE(rig.pipeline->start());
    // Failed from the start, not "starting" until a packet is offered (none may ever come).
    EXPECT_EQ(rig.status_of("r1").state, OutputState::Failed);
    ASSERT_TRUE(rig.wait_state("e1", OutputState::OnAir));
    rig.pipeline->process_block(block_of(1));
    // Each step is waited for before the next, which fixes the order of packets and titles in the
    // snapshot below.
    ASSERT_TRUE(enc->wait_for([&] { return enc->calls.size() >= 2; }));
    rig.pipeline->update_metadata("T", "A");
    rig.pipeline->wake_for_titles();
    ASSERT_TRUE(enc->wait_for([&] { return enc->calls.size() >= 3; }));
    // Silence and its end would normally move an output to Degraded and back to OnAir; the refused
    // one must follow neither.
    rig.pipeline->report_no_audio();
    rig.pipeline->report_audio_back();
    rig.pipeline->process_block(block_of(1));
    ASSERT_TRUE(enc->wait_for([&] { return enc->calls.size() >= 4; }));
    EXPECT_EQ(enc->snapshot(),
              (std::vector<std::string>{"start", "write:B1", "meta:A|T", "write:B2"}));
    const auto refused = rig.status_of("r1");
    EXPECT_EQ(refused.state, OutputState::Failed);
    EXPECT_EQ(refused.last_error, "codec mismatch");
    // Packets it was never going to take do not count as lost audio.
    EXPECT_EQ(refused.dropped_frames, 0u);
    EXPECT_FALSE(rig.pipeline->is_output_active("r1"));
    EXPECT_TRUE(rig.pipeline->remove_output("r1"));
    rig.pipeline->stop();
}

TEST(broadcast_pipeline, metadata_goes_to_every_output_whatever_its_state) {
    log::CaptureSink logs;
    PipelineRig rig;
    auto enc = rig.add_encoded("e1", "Main");
    // The first title is refused. The second must still be sent, so an output that cannot take one
    // title is not cut off from later ones.
    auto pcm =
        rig.add_pcm("p1", "Disk", [](FakeOutput &o) { o.meta_results.push_back(err("no tags")); });
    // Set while not running: the PCM output gets it once started.
    rig.pipeline->update_metadata("Before", "Start");
    ASSERT_TRUE(rig.pipeline->start());
    ASSERT_TRUE(rig.wait_state("e1", OutputState::OnAir));
    ASSERT_TRUE(pcm->wait_for([&] { return pcm->calls.size() >= 2; }));
    rig.pipeline->update_metadata("C&D", "A B");
    rig.pipeline->wake_for_titles(); // the encoder's timed wake while no block comes
    ASSERT_TRUE(enc->wait_for([&] { return enc->calls.size() >= 3; }));
    ASSERT_TRUE(pcm->wait_for([&] { return pcm->calls.size() >= 3; }));
    // The encoded output went on air after the first title was set: it is sent both.
    EXPECT_EQ(enc->snapshot(),
              (std::vector<std::string>{"start", "meta:Start|Before", "meta:A B|C&D"}));
    // Journals put the artist before the title, the reverse of the arguments to update_metadata,
    // and the text arrives unescaped.
    EXPECT_EQ(pcm->snapshot(),
              (std::vector<std::string>{"start", "meta:Start|Before", "meta:A B|C&D"}));
    EXPECT_TRUE(logs.contains(Level::Info, "[broadcast_pipeline] updating metadata: A B - C&D"));
    EXPECT_TRUE(logs.contains(
        Level::Warn, "[broadcast_pipeline] PCM output 'Disk' metadata update error: no tags"));
}

TEST(broadcast_pipeline, stop_delivers_the_tail_joins_workers_and_keeps_pcm_listed) {
    log::CaptureSink logs;
    PipelineRig rig;
    auto enc = rig.add_encoded("e1", "Main");
    auto pcm = rig.add_pcm("p1", "Disk");
    ASSERT_TRUE(rig.pipeline->start());
    ASSERT_TRUE(rig.wait_state("e1", OutputState::OnAir));
    rig.pipeline->process_block(block_of(2));
    rig.pipeline->stop();
    // The stop first hands over the packet already queued, then the encoder's tail, and only then
    // stops the output.
    EXPECT_EQ(enc->snapshot(),
              (std::vector<std::string>{"start", "write:B1", "write:TAIL", "stop"}));
    // The tail is encoder output, so the PCM output ends with its last samples, here 2 frames as
    // "pcm:4".
    EXPECT_EQ(pcm->snapshot(), (std::vector<std::string>{"start", "pcm:4", "stop"}));
    auto statuses = rig.pipeline->statuses();
    // The encoded output leaves the list with its worker; the PCM output stays, marked Stopped.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].id, "p1");
    EXPECT_EQ(statuses[0].state, OutputState::Stopped);
    // "B1" and "TAIL" make 2 + 4 = 6 bytes.
    EXPECT_TRUE(logs.contains(Level::Info, "[output/Main] stopped after sending 6 bytes"));
    EXPECT_TRUE(logs.contains(Level::Debug, "[broadcast_pipeline] PCM output 'Disk' stopped"));
    EXPECT_TRUE(logs.contains(Level::Info, "[broadcast_pipeline] all outputs stopped"));
    rig.pipeline->stop(); // a second stop does nothing
    EXPECT_EQ(logs.count("[broadcast_pipeline] all outputs stopped"), 1u);
}

TEST(broadcast_pipeline, an_undeliverable_tail_is_reported_by_label) {
    log::CaptureSink logs;
    // A short wait, as the tail can never be delivered here.
    PipelineRig rig("TAIL", "", std::chrono::milliseconds(20));
    auto journal = rig.add_encoded("e1", "Stuck");
    ASSERT_TRUE(rig.pipeline->start());
    ASSERT_TRUE(rig.wait_state("e1", OutputState::OnAir));
    {
        std::lock_guard lock(journal->mutex);
        journal->block_writes = true;
    }
    rig.pipeline->process_block(block_of(1));
    ASSERT_TRUE(journal->wait_for([&] { return journal->in_write; }));
    // These 64 fill the channel while the worker hangs, so there is no place left for the tail.
    for (int i = 0; i < 64; ++i)
        rig.pipeline->process_block(block_of(1));
    // Runs beside the stop, since the stop blocks this thread. The writes are released even if the
    // log line never comes, so a failing test does not leave the worker stuck.
    std::thread release([&] {
        // Let the worker go once stop has given up on the tail, so the join can finish.
        eventually([&] {
            return logs.count(
                       "[broadcast_pipeline] final packet for output 'Stuck' was not delivered") ==
                   1;
        });
        journal->release_writes();
    });
    rig.pipeline->stop();
    release.join();
    // The stop no longer waits past its budget: the worker ends on its own.
    ASSERT_TRUE(journal->wait_for([&] { return journal->destroyed; }));
    EXPECT_TRUE(logs.contains(
        Level::Error, "[broadcast_pipeline] final packet for output 'Stuck' was not delivered"));
    // The worker goes on with its queue after the release, but the tail was given up and must not
    // turn up late.
    EXPECT_EQ(journal->count("write:TAIL"), 0u);
}

TEST(broadcast_pipeline, remove_output_takes_the_first_match_of_each_kind) {
    log::CaptureSink logs;
    PipelineRig rig;
    auto enc = rig.add_encoded("dup", "Enc");
    auto pcm1 = rig.add_pcm("dup", "Pcm1");
    auto pcm2 =
        rig.add_pcm("dup", "Pcm2", [](FakeOutput &o) { o.start_results.push_back(err("x")); });
    ASSERT_TRUE(rig.pipeline->start());
    ASSERT_TRUE(rig.wait_state("dup", OutputState::OnAir)); // the encoded one is listed first
    // One id names three entries. This call and the removal each look at the first PCM entry,
    // Pcm1; Pcm2, which failed to start, is behind it.
    EXPECT_TRUE(rig.pipeline->is_output_active("dup"));     // the first PCM entry answers
    EXPECT_FALSE(rig.pipeline->is_output_active("nope"));
    EXPECT_FALSE(rig.pipeline->remove_output("nope"));

    EXPECT_TRUE(rig.pipeline->remove_output("dup"));
    // The PCM output has stopped by the time remove_output returns. The encoded one is polled for
    // at the end of the test, as its worker stops it on its own thread.
    EXPECT_EQ(pcm1->snapshot().back(), "stop");
    EXPECT_TRUE(
        logs.contains(Level::Info, "[broadcast_pipeline] PCM output 'Pcm1' stopped and removed"));
    EXPECT_TRUE(logs.contains(Level::Info,
                              "[broadcast_pipeline] Encoded output 'dup' stopped and removed"));
    auto statuses = rig.pipeline->statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].label, "Pcm2");
    EXPECT_FALSE(rig.pipeline->is_output_active("dup")); // the failed one is left
    ASSERT_TRUE(enc->wait_for([&] { return !enc->calls.empty() && enc->calls.back() == "stop"; }));
}

TEST(broadcast_pipeline, removing_a_worker_in_backoff_ends_it_stopped) {
    PipelineRig rig;
    // Three refusals are scripted, more than the worker should ever use up.
    auto journal = rig.add_encoded("e1", "Flaky", [](FakeOutput &o) {
        for (int i = 0; i < 3; ++i)
            o.start_results.push_back(err("refused"));
    });
    // Removal happens while the worker sleeps its first slice (the test holds it there).
    std::mutex gate;
    // Held by the test from before the start, so the worker blocks in its first recorded sleep
    // until the unlock.
    gate.lock();
    rig.sleeps.on_sleep = [&](size_t index) {
        if (index == 0)
            std::lock_guard hold(gate);
    };
    ASSERT_TRUE(rig.pipeline->start());
    ASSERT_TRUE(eventually([&] { return rig.sleeps.all().size() == 1; }));
    // The removal has to come while the gate is closed and the unlock before the stop, which would
    // otherwise wait for a worker that cannot move.
    ASSERT_TRUE(rig.pipeline->remove_output("e1"));
    gate.unlock();
    rig.pipeline->stop(); // joins the worker
    // One start only: the worker notices the removal after its sleep and does not try again.
    EXPECT_EQ(journal->count("start"), 1u);
    EXPECT_TRUE(rig.pipeline->statuses().empty());
}

TEST(broadcast_pipeline, an_output_added_while_running_gets_the_stream_header_first) {
    // An empty tail, and a header that the encoder supplies for outputs joining late.
    PipelineRig rig("", "HDR");
    ASSERT_TRUE(rig.pipeline->start());
    auto journal = rig.add_encoded("late", "Late");
    EXPECT_TRUE(records::output_state_is_active(rig.status_of("late").state));
    ASSERT_TRUE(rig.wait_state("late", OutputState::OnAir));
    rig.pipeline->process_block(block_of(1));
    ASSERT_TRUE(journal->wait_for([&] { return journal->calls.size() >= 3; }));
    // The header goes out ahead of the first packet but is left out of bytes_sent, which reads 2
    // rather than 5.
    EXPECT_EQ(journal->snapshot(), (std::vector<std::string>{"start", "write:HDR", "write:B1"}));
    EXPECT_TRUE(eventually([&] { return rig.status_of("late").bytes_sent == 2u; })); // "B1" only
}

TEST(broadcast_pipeline, a_pcm_output_added_while_running_is_started_or_refused) {
    log::CaptureSink logs;
    PipelineRig rig;
    ASSERT_TRUE(rig.pipeline->start());
    auto ok = std::make_unique<FakeOutput>(std::make_shared<OutputJournal>());
    ASSERT_TRUE(start_pcm_output(*rig.pipeline, "p1", "Disk", "wav_recorder", std::move(ok)));
    EXPECT_EQ(rig.status_of("p1").state, OutputState::OnAir);
    EXPECT_TRUE(
        logs.contains(Level::Info, "[broadcast_pipeline] PCM output 'Disk' started dynamically"));

    auto journal = std::make_shared<OutputJournal>();
    auto bad = std::make_unique<FakeOutput>(journal);
    bad->start_results.push_back(err("busy"));
    auto added = start_pcm_output(*rig.pipeline, "p2", "Card", "local_device", std::move(bad));
    // Unlike a failure during the pipeline's own start, this one goes back to the caller and the
    // output is not listed.
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text(), "Failed to start output 'Card': busy");
    EXPECT_EQ(rig.pipeline->statuses().size(), 1u);
    EXPECT_EQ(journal->snapshot(), std::vector<std::string>{"start"}); // never stopped
}

TEST(broadcast_pipeline, a_pipeline_dropped_before_start_leaves_outputs_unstarted) {
    std::shared_ptr<OutputJournal> journal;
    {
        PipelineRig rig;
        // The journal outlives the rig, so it can be read after the pipeline and its waiting
        // worker are gone.
        journal = rig.add_encoded("e1", "Main");
    }
    // No "stop" either: an output that was never started is not stopped.
    EXPECT_TRUE(journal->snapshot().empty());
}

TEST(broadcast_pipeline, default_bodies_refuse_the_wrong_mode) {
    FakeOutput out(std::make_shared<OutputJournal>(), "rec://x");
    BroadcastOutput &base = out;
    // The qualified call bypasses virtual dispatch, so the base class body runs and not the fake's
    // override. Its error begins with the name given to the fake.
    auto r = base.BroadcastOutput::write_encoded(bytes_of("a"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "rec://x: encoded mode not supported");
    auto p = base.BroadcastOutput::write_pcm(block_of(1));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), "rec://x: PCM mode not supported");
    // Titles are optional for an output: the default accepts them without an error, unlike the two
    // write modes.
    EXPECT_TRUE(base.BroadcastOutput::update_metadata("t", "a"));
}

} // namespace
} // namespace zorvi::audio
