/*
 * Runs the output worker on a real thread against a fake output whose start, write and metadata
 * results are scripted in advance. Messages go in through a bounded channel, and an empty packet
 * acts as the start signal. The tests then compare the journal of output calls, the status
 * snapshot, the captured log lines and the recorded waits. Back-off waits are recorded, not slept,
 * so the long reconnect sequences finish quickly. Scripts and callbacks must be set before launch,
 * which hands the output to the worker, and finish closes the channel and joins the thread.
 */
#include "audio/broadcast_pipeline/output_worker.hpp"

#include "audio/broadcast_pipeline/fake_broadcast_parts.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zorvi::audio {
namespace {

using std::chrono::milliseconds;
using test::bytes_of;
using test::eventually;
using test::FakeOutput;
using test::OutputJournal;
using Level = log::Level;

// Gives a failing result that can stand in a scripted list beside Result<void>{}, which means
// success.
Result<void> output_worker_err(std::string text) {
    return fail(std::move(text));
}

// One worker on its own thread, with a fake output and a recorded timing.
struct WorkerRun {
    // Held here as well as by the fake, so the calls can still be read after the worker has taken
    // the output and ended.
    std::shared_ptr<OutputJournal> journal = std::make_shared<OutputJournal>();
    SharedOutputStatus status = make_output_status("o1", "Main", "icecast");
    SharedOutputTitle title = std::make_shared<OutputTitleCell>();
    test::SleepLog sleeps;
    // Launch moves this pointer into the worker. The object itself stays where it is, so a
    // reference taken from output() before launch still reaches the fake while the worker runs.
    std::unique_ptr<FakeOutput> pending = std::make_unique<FakeOutput>(journal);
    platform::FeedSender<OutputMessage> tx;
    std::thread thread;

    // Call this before launch: afterwards pending is empty and must not be dereferenced.
    FakeOutput &output() { return *pending; }

    // `queued` is in the channel before the worker runs.
    void launch(std::vector<std::optional<std::string>> secrets = {},
                std::vector<OutputMessage> queued = {}) {
        // Has to come before pending is moved into the arguments below.
        pending->watch = status;
        auto [sender, receiver] = platform::bounded_feed<OutputMessage>(64);
        tx = std::move(sender);
        // The thread does not exist yet, so the worker finds all of these already waiting at its
        // first look at the channel. Tests use this to act out a worker that starts late.
        for (auto &m : queued)
            tx.try_send(std::move(m));
        OutputWorkerArgs args{"o1",
                              "Main",
                              "icecast",
                              std::move(secrets),
                              std::move(pending),
                              std::move(receiver),
                              status,
                              sleeps.timing(),
                              title};
        // The arguments hold a unique_ptr and can only be moved, so the lambda captures them by
        // move and is mutable to pass them on.
        thread = std::thread([a = std::move(args)]() mutable { output_worker_loop(std::move(a)); });
    }
    // A failed ASSERT returns from this helper but not from the test that called it; the test is
    // marked failed and goes on.
    void send(OutputMessage m) { ASSERT_EQ(tx.try_send(std::move(m)), platform::SendStatus::Ok); }
    void send_packet(std::string_view text) { send(EncodedPacket(bytes_of(text))); }
    void wait_state(OutputState state) {
        ASSERT_TRUE(eventually([&] { return status->state() == state; }))
            << "state stayed " << records::output_state_name(status->state());
    }
    // Counts matching calls since the start of the run, not since the previous wait. With "write:"
    // a resent header counts too, so tests that need one certain packet name its payload, as in
    // "write:y".
    void wait_calls(std::string_view prefix, size_t n) {
        ASSERT_TRUE(journal->wait_for([&] {
            size_t c = 0;
            for (auto &call : journal->calls)
                c += call.starts_with(prefix);
            return c >= n;
        }));
    }
    // Dropping the sender closes the channel and lets a waiting worker end, so it must come before
    // the join; the other way round the join could wait for ever. A second call does nothing
    // harmful: the joinable check covers tests that joined by themselves and the destructor that
    // follows.
    void finish() {
        tx.reset();
        if (thread.joinable())
            thread.join();
    }
    // Destroying a std::thread that is still joinable ends the process, so this also covers tests
    // that leave early through a failed ASSERT.
    ~WorkerRun() { finish(); }
};

TEST(output_worker, redact_secrets_replaces_each_secret_in_turn) {
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::optional<std::string>> secrets;
        std::string expected;
    };
    // Secrets are applied in list order to the text as changed so far. In the last case "pw" first
    // gives "a [REDACTED] b", then "ED" matches twice inside the marker itself. Absent and empty
    // entries change nothing.
    const Case cases[] = {
        {"no secrets", "auth pw failed", {}, "auth pw failed"},
        {"only empty or absent secrets", "auth pw failed", {std::nullopt, ""}, "auth pw failed"},
        {"every occurrence", "pw and pw", {"pw"}, "[REDACTED] and [REDACTED]"},
        {"case-sensitive", "PW pw", {"pw"}, "PW [REDACTED]"},
        {"later secret rewrites the marker",
         "a pw b",
         {"pw", "ED"},
         "a [R[REDACTED]ACT[REDACTED]] b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(redact_secrets(c.text, c.secrets), c.expected) << c.name;
}

// Below one second the value is shown in milliseconds, from there on in seconds, with a fraction
// only when it is needed: 1000 gives "1s", 1500 gives "1.5s".
TEST(output_worker, backoff_prints_with_its_unit) {
    EXPECT_EQ(format_backoff(milliseconds(500)), "500ms");
    EXPECT_EQ(format_backoff(milliseconds(1000)), "1s");
    EXPECT_EQ(format_backoff(milliseconds(5000)), "5s");
    EXPECT_EQ(format_backoff(milliseconds(1500)), "1.5s");
}

TEST(output_worker, start_attempts_follow_the_retry_rules) {
    struct Case {
        const char *name;
        // Results for the first start calls in order; once the list runs out the fake starts
        // successfully, so an empty list means success at once.
        std::vector<Result<void>> starts;
        OutputState final_state;
        uint32_t retry_count;
        std::optional<std::string> last_error;
        // The state seen at each start call: Starting for the first attempt, Reconnecting for the
        // later ones.
        std::vector<OutputState> states_at_start;
        milliseconds waited;
    };
    // The back-off doubles from 500 ms. One refusal waits 500 ms; three wait 500 + 1000 = 1500 ms,
    // because the third ends the attempts and no wait follows it. A later success clears
    // last_error but keeps retry_count.
    const Case cases[] = {
        {"starts at once",
         {},
         OutputState::OnAir,
         0,
         std::nullopt,
         {OutputState::Starting},
         milliseconds(0)},
        {"starts on the second attempt",
         {output_worker_err("refused")},
         OutputState::OnAir,
         1,
         std::nullopt,
         {OutputState::Starting, OutputState::Reconnecting},
         milliseconds(500)},
        {"refuses every start",
         {output_worker_err("refused"), output_worker_err("refused"), output_worker_err("refused")},
         OutputState::Failed,
         3,
         "refused",
         {OutputState::Starting, OutputState::Reconnecting, OutputState::Reconnecting},
         milliseconds(1500)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WorkerRun run;
        for (auto &r : c.starts)
            run.output().start_results.push_back(r);
        run.launch();
        run.send(EncodedPacket());
        // Accepts either end state, so a wrong outcome shows up as a mismatch below and not as a
        // timeout.
        ASSERT_TRUE(eventually([&] {
            auto s = run.status->state();
            return s == OutputState::OnAir || s == OutputState::Failed;
        }));
        // Taken before finish, because closing the channel moves an output that is on air to
        // Stopped.
        auto snap = run.status->snapshot();
        EXPECT_EQ(snap.state, c.final_state);
        EXPECT_EQ(snap.retry_count, c.retry_count);
        EXPECT_EQ(snap.last_error, c.last_error);
        run.finish();
        EXPECT_EQ(run.journal->states_at_start, c.states_at_start);
        EXPECT_EQ(run.sleeps.total(), c.waited);
        // Back-offs are waited in slices of 50 ms, so 500 ms is ten recorded sleeps. Between
        // slices the worker can notice that it has been removed.
        for (auto w : run.sleeps.all())
            EXPECT_EQ(w, milliseconds(50));
    }
}

TEST(output_worker, third_failed_start_logs_and_gives_up_with_secrets_redacted) {
    log::CaptureSink logs;
    WorkerRun run;
    for (int i = 0; i < 3; ++i)
        run.output().start_results.push_back(output_worker_err("bad auth for s3cret"));
    run.launch({"s3cret"});
    run.send(EncodedPacket());
    // The channel is still open here, so this join returns only if the worker ends by itself after
    // the third refusal.
    run.thread.join();
    EXPECT_EQ(run.status->snapshot().last_error, "bad auth for [REDACTED]");
    EXPECT_TRUE(logs.contains(Level::Warn,
                              "[output/Main] start attempt 1 failed: bad auth for [REDACTED] "
                              "(retrying in 500ms)",
                              "app_lib::audio::broadcast_pipeline"));
    EXPECT_TRUE(logs.contains(
        Level::Warn,
        "[output/Main] start attempt 2 failed: bad auth for [REDACTED] (retrying in 1s)"));
    // The line for the last attempt also names the next back-off step, but the worker gives up
    // without waiting it out.
    EXPECT_TRUE(logs.contains(
        Level::Warn,
        "[output/Main] start attempt 3 failed: bad auth for [REDACTED] (retrying in 2s)"));
    EXPECT_TRUE(logs.contains(
        Level::Error, "[output/Main] start failed after 3 attempts: bad auth for [REDACTED]"));
    // Looks through all captured records, so a secret that slips into some other line fails the
    // test too.
    for (const auto &r : logs.records())
        EXPECT_EQ(r.message.find("s3cret"), std::string::npos);
}

// Without a start signal the worker goes straight to Stopped and leaves the output alone: the
// journal holds neither a start nor a stop.
TEST(output_worker, closed_channel_before_the_start_signal_never_starts) {
    WorkerRun run;
    run.launch();
    run.finish();
    EXPECT_EQ(run.status->state(), OutputState::Stopped);
    EXPECT_TRUE(run.journal->snapshot().empty());
}

TEST(output_worker, removal_during_backoff_ends_stopped_without_another_start) {
    WorkerRun run;
    for (int i = 0; i < 3; ++i)
        run.output().start_results.push_back(output_worker_err("refused"));
    // The pipeline removes the output while the worker waits out its first back-off.
    run.sleeps.on_sleep = [&](size_t index) {
        if (index == 0)
            run.status->set_state(OutputState::Stopped);
    };
    run.launch();
    run.send(EncodedPacket());
    run.thread.join();
    EXPECT_EQ(run.status->state(), OutputState::Stopped);
    EXPECT_EQ(run.journal->count("start"), 1u);
    // One slice and no more: the removal is noticed after 50 ms, not after the whole back-off, and
    // two of the three scripted refusals stay unused.
    EXPECT_EQ(run.sleeps.all(), std::vector<milliseconds>{milliseconds(50)});
}

TEST(output_worker, header_from_the_start_signal_goes_first_and_is_not_counted) {
    log::CaptureSink logs;
    WorkerRun run;
    run.launch();
    // The start signal may carry the stream header. It is written first but left out of
    // bytes_sent, which is why 4 is expected below and not 3 + 4 = 7.
    run.send(EncodedPacket(bytes_of("HDR")));
    run.wait_state(OutputState::OnAir);
    // An empty packet on air causes no write; the journal below goes from HDR straight to abcd.
    run.send(EncodedPacket());
    run.send_packet("abcd");
    run.wait_calls("write:", 2);
    run.finish();
    EXPECT_EQ(run.journal->snapshot(),
              (std::vector<std::string>{"start", "write:HDR", "write:abcd", "stop"}));
    auto snap = run.status->snapshot();
    EXPECT_EQ(snap.bytes_sent, 4u);
    EXPECT_EQ(snap.state, OutputState::Stopped);
    EXPECT_TRUE(logs.contains(Level::Info, "[output/Main] started on air"));
    EXPECT_TRUE(logs.contains(Level::Info, "[output/Main] stopped after sending 4 bytes"));
}

// A worker that starts after the encoder's first packets finds the stream's header queued
// behind the start signal: it still goes first, and only later live packets are dropped.
TEST(output_worker, a_late_worker_keeps_the_streams_first_packet_as_its_header) {
    WorkerRun run;
    // One refusal keeps the worker in its start phase long enough to meet both queued packets: HDR
    // is kept as the header and a1 is dropped.
    run.output().start_results = {output_worker_err("Connection refused (os error 111)")};
    run.launch({},
               {EncodedPacket(), EncodedPacket(bytes_of("HDR")), EncodedPacket(bytes_of("a1"))});
    run.wait_state(OutputState::OnAir);
    // Sent only once the output is on air; before that it would be dropped like a1.
    run.send_packet("abcd");
    run.wait_calls("write:", 2);
    run.finish();
    EXPECT_EQ(run.journal->snapshot(),
              (std::vector<std::string>{"start", "start", "write:HDR", "write:abcd", "stop"}));
    EXPECT_EQ(run.status->snapshot().bytes_sent, 4u);
}

TEST(output_worker, metadata_is_passed_on_air_and_the_latest_one_held_while_starting) {
    log::CaptureSink logs;
    WorkerRun run;
    run.output().start_results.push_back(output_worker_err("refused"));
    // The first title is accepted and the second refused; the third finds no scripted result left
    // and succeeds.
    run.output().meta_results.push_back({});
    run.output().meta_results.push_back(output_worker_err("admin refused pw1"));
    // The looks at the channel during the start attempts and the back-off take both queued
    // titles and the packet; once on air the packet (the stream's first) goes out as its
    // header, and only the latest title is passed on.
    run.title->set("Old", "Nobody");
    // Overwrites "Old" before the worker starts, since the cell keeps just the latest title. The
    // arguments are title, then artist, while the journal shows artist first: "meta:Band|Held".
    run.title->set("Held", "Band");
    run.launch({"pw1"}, {EncodedPacket(), EncodedPacket(bytes_of("pcm"))});
    run.wait_state(OutputState::OnAir);
    run.wait_calls("meta:", 1);
    // Each new title wakes the worker with an empty packet, as the pipeline does.
    run.title->set("C&D", "A B");
    run.send(EncodedPacket());
    run.wait_calls("meta:", 2);
    run.title->set("T2", "A2");
    run.send(EncodedPacket());
    run.wait_calls("meta:", 3);
    run.finish();
    EXPECT_EQ(run.journal->snapshot(),
              (std::vector<std::string>{"start", "start", "write:pcm", "meta:Band|Held",
                                        "meta:A B|C&D", "meta:A2|T2", "stop"}));
    EXPECT_TRUE(logs.contains(Level::Warn,
                              "[output/Main] metadata update failed: admin refused [REDACTED]"));
    // A refused title is logged, with secrets replaced, but it neither sets last_error nor causes
    // a reconnect: the journal has no stop and start between the titles.
    EXPECT_EQ(run.status->snapshot().last_error, std::nullopt);
}

// The server forgets the title with the connection: the latest one goes again once the
// output is back on air, and each connection gets a title only once.
TEST(output_worker, the_latest_title_is_sent_once_per_connection) {
    WorkerRun run;
    auto &out = run.output();
    // H, x (fails), H again, y, z (fails); every later write succeeds.
    out.write_results = {Result<void>{}, output_worker_err("reset"), Result<void>{}, Result<void>{},
                         output_worker_err("reset again")};
    run.launch();
    run.send(EncodedPacket());
    run.wait_state(OutputState::OnAir);
    run.title->set("T1", "A");
    run.send(EncodedPacket()); // the pipeline's wake for a new title
    run.wait_calls("meta:", 1);
    run.title->set("T1", "A"); // the same title again: nothing new to send
    run.send_packet("H");
    run.send_packet("x"); // fails: the title is sent again after the reconnect
    ASSERT_TRUE(eventually([&] { return run.status->snapshot().reconnect_count == 1; }));
    run.send_packet("y");
    run.wait_calls("write:y", 1);
    // A newer title queued while the output reconnects replaces the one it had.
    {
        // The worker thread uses the same journal, so the flag is set under its mutex.
        std::lock_guard lock(run.journal->mutex);
        run.journal->block_writes = true;
    }
    run.send_packet("z"); // fails once released
    // Makes sure the worker is held inside the write of z before the title changes. Otherwise it
    // could reconnect first and send T1 once more.
    ASSERT_TRUE(run.journal->wait_for([&] { return run.journal->in_write; }));
    // No empty wake packet is sent here: the reconnect that follows picks up the new title by
    // itself.
    run.title->set("T2", "B");
    run.journal->release_writes();
    ASSERT_TRUE(eventually([&] { return run.status->snapshot().reconnect_count == 2; }));
    run.send_packet("w");
    run.wait_calls("write:w", 1);
    run.finish();
    EXPECT_EQ(run.journal->snapshot(),
              (std::vector<std::string>{"start", "meta:A|T1", "write:H", "write:x", "stop", "start",
                                        "write:H", "meta:A|T1", "write:y", "write:z", "stop",
                                        "start", "write:H", "meta:B|T2", "write:w", "stop"}));
}

TEST(output_worker, reconnect_resends_the_header_and_counts_attempts) {
    log::CaptureSink logs;
    WorkerRun run;
    auto &out = run.output();
    // The first start succeeds, then two reconnect attempts are refused and the third gets
    // through.
    out.start_results = {Result<void>{}, output_worker_err("refused 1"),
                         output_worker_err("refused 2"), Result<void>{}};
    out.write_results = {Result<void>{}, output_worker_err("Broken pipe (os error 32)")};
    run.launch();
    run.send(EncodedPacket());
    run.wait_state(OutputState::OnAir);
    // The start signal was empty, so this first packet becomes the header. It still counts as 5
    // sent bytes here, but not when it is written again after the reconnect.
    run.send_packet("first");
    run.wait_calls("write:", 1);
    run.send_packet("second");
    ASSERT_TRUE(eventually([&] { return run.status->snapshot().reconnect_count == 3; }));
    run.send_packet("third");
    run.wait_calls("write:third", 1);
    run.finish();

    // The failed connection is stopped once, and refused starts get no stop of their own. "second"
    // is lost and not written again.
    EXPECT_EQ(run.journal->snapshot(),
              (std::vector<std::string>{"start", "write:first", "write:second", "stop", "start",
                                        "start", "start", "write:first", "write:third", "stop"}));
    auto snap = run.status->snapshot();
    // Two counters with different rules: retry_count counts refused starts, reconnect_count counts
    // every reconnect attempt including the one that succeeds.
    EXPECT_EQ(snap.retry_count, 2u);
    EXPECT_EQ(snap.reconnect_count, 3u);
    EXPECT_EQ(snap.bytes_sent, 10u); // "first" and "third"; not the lost packet, not the header
    // A reconnect waits before each attempt, the first one included, so three attempts cost three
    // waits. An initial start is tried at once and waits only after a refusal.
    EXPECT_EQ(run.sleeps.total(), milliseconds(500 + 1000 + 2000));
    EXPECT_TRUE(logs.contains(Level::Warn, "[output/Main] send error: Broken pipe (os error 32) — "
                                           "initiating reconnect loop"));
    EXPECT_TRUE(
        logs.contains(Level::Warn, "[output/Main] reconnect attempt 1 failed (retrying in 1s)"));
    EXPECT_TRUE(
        logs.contains(Level::Warn, "[output/Main] reconnect attempt 2 failed (retrying in 2s)"));
    EXPECT_TRUE(logs.contains(Level::Info, "[output/Main] reconnected successfully on attempt 3"));
}

// Writes into socket buffers succeed while nobody reads them, so the output's own word on its
// server decides: degraded while it takes nothing, on air again (on the same connection) once
// it reads, each change logged once.
TEST(output_worker, a_server_that_stops_reading_degrades_the_output_until_it_reads_again) {
    log::CaptureSink logs;
    WorkerRun run;
    auto &out = run.output();
    run.launch();
    run.send(EncodedPacket());
    run.wait_state(OutputState::OnAir);
    run.send_packet("a");
    run.wait_calls("write:a", 1);
    // Writes keep succeeding from here on, so the fake's own flag is what has to bring the state
    // down to Degraded.
    out.not_reading = true;
    for (const char *p : {"b", "c", "d"})
        run.send_packet(p);
    run.wait_state(OutputState::Degraded);
    // The worker counts a packet after its write returns: wait for the count, not the call.
    ASSERT_TRUE(eventually([&] { return run.status->snapshot().bytes_sent >= 4; }));
    auto snap = run.status->snapshot();
    EXPECT_EQ(snap.state, OutputState::Degraded);
    EXPECT_EQ(snap.last_error, std::string(kNotReadingText));
    // All four one-byte packets count, a to d: degraded packets are still written and not dropped.
    EXPECT_EQ(snap.bytes_sent, 4u);
    out.not_reading = false;
    run.send_packet("e");
    run.wait_state(OutputState::OnAir);
    snap = run.status->snapshot();
    EXPECT_EQ(snap.last_error, std::nullopt);
    // No reconnect attempt was made, so the output came back on the connection it already had.
    EXPECT_EQ(snap.reconnect_count, 0u);
    run.finish();
    EXPECT_EQ(logs.count("[output/Main] server is not reading"), 1u);
    EXPECT_EQ(logs.count("[output/Main] server is reading again"), 1u);
}

TEST(output_worker, failed_header_on_reconnect_counts_as_an_attempt) {
    log::CaptureSink logs;
    WorkerRun run;
    auto &out = run.output();
    // Results in call order: H is written, x fails, and H fails again as the header of the first
    // reconnect. The second reconnect finds the list used up and succeeds.
    out.write_results = {Result<void>{}, output_worker_err("reset"),
                         output_worker_err("reset again")};
    run.launch();
    run.send(EncodedPacket());
    run.wait_state(OutputState::OnAir);
    run.send_packet("H");
    run.wait_calls("write:", 1);
    run.send_packet("x");
    ASSERT_TRUE(eventually([&] { return run.status->snapshot().reconnect_count == 2; }));
    run.finish();
    EXPECT_EQ(run.journal->snapshot(),
              (std::vector<std::string>{"start", "write:H", "write:x", "stop", "start", "write:H",
                                        "stop", "start", "write:H", "stop"}));
    auto snap = run.status->snapshot();
    // Both starts were accepted, so retry_count stays 0 although the first reconnect failed at its
    // header; reconnect_count still reaches 2.
    EXPECT_EQ(snap.retry_count, 0u);
    EXPECT_EQ(snap.last_error, std::nullopt);
    EXPECT_TRUE(logs.contains(
        Level::Warn, "[output/Main] failed sending initial headers on reconnect: reset again"));
}

// A file continues where it was after a reconnect: the header it already holds is not written
// into it a second time.
TEST(output_worker, a_resumed_stream_gets_no_second_header_on_reconnect) {
    WorkerRun run;
    // Marks the fake as an output that continues its old stream. After the second start the
    // journal therefore goes straight to y, without another H.
    run.output().resumes = true;
    run.output().write_results = {Result<void>{},
                                  output_worker_err("No space left on device (os error 28)")};
    run.launch();
    run.send(EncodedPacket());
    run.wait_state(OutputState::OnAir);
    run.send_packet("H");
    run.wait_calls("write:", 1);
    run.send_packet("x");
    ASSERT_TRUE(eventually([&] { return run.status->snapshot().reconnect_count == 1; }));
    run.send_packet("y");
    run.wait_calls("write:y", 1);
    run.finish();
    EXPECT_EQ(run.journal->snapshot(),
              (std::vector<std::string>{"start", "write:H", "write:x", "stop", "start", "write:y",
                                        "stop"}));
}

TEST(output_worker, ten_failed_reconnects_fail_the_output) {
    log::CaptureSink logs;
    WorkerRun run;
    auto &out = run.output();
    // The initial start must succeed, so that the ten refusals after it fall to the reconnect loop
    // and not to the three initial attempts.
    out.start_results.push_back({});
    for (int i = 0; i < 10; ++i)
        out.start_results.push_back(output_worker_err("Connection refused (os error 111)"));
    out.write_results = {output_worker_err("Broken pipe (os error 32)")};
    run.launch();
    run.send(EncodedPacket());
    run.wait_state(OutputState::OnAir);
    run.send_packet("p");
    run.thread.join();
    auto snap = run.status->snapshot();
    EXPECT_EQ(snap.state, OutputState::Failed);
    EXPECT_EQ(snap.retry_count, 10u);
    EXPECT_EQ(snap.last_error, "Connection refused (os error 111)");
    EXPECT_EQ(run.journal->count("start"), 11u);
    // The waits double up to a limit of 5 s: 500 + 1000 + 2000 + 4000 = 7500 ms, then six times
    // 5000 ms, together 37500 ms.
    EXPECT_EQ(run.sleeps.total(), milliseconds(37500));
    EXPECT_TRUE(
        logs.contains(Level::Warn, "[output/Main] reconnect attempt 10 failed (retrying in 5s)"));
    EXPECT_TRUE(logs.contains(
        Level::Error, "[output/Main] output failed permanently after 10 reconnect attempts"));
}

} // namespace
} // namespace zorvi::audio

namespace zorvi::audio {
namespace {

// Marks the packet as one of the last of the broadcast. When such a packet is lost it is reported
// as an error, while lost live packets are not.
EncodedPacket tail(std::string_view text) {
    return EncodedPacket::tail_piece(bytes_of(text));
}

// The final packets of a stopping broadcast: a failed write gets one stop, start and write;
// what still cannot be written is reported once, and nothing after it is written.
TEST(output_worker, a_final_packet_gets_one_fresh_start_then_is_reported_once) {
    struct Case {
        const char *name;
        std::vector<Result<void>> starts;
        std::vector<Result<void>> writes;
        std::vector<std::string> calls;
        std::optional<std::string> lost; // the error line, when a packet is lost
    };
    // T-one is also the first packet of the stream, yet after a fresh start it is written once,
    // not once as header and once as packet. When the second try fails, the reported reason is the
    // newer error, not the "gone" that led to it, and T2 is neither written nor reported.
    const Case cases[] = {
        {"written at once", {}, {}, {"start", "write:T-one", "write:T2", "stop"}, std::nullopt},
        {"written after the fresh start",
         {},
         {output_worker_err("Broken pipe (os error 32)")},
         {"start", "write:T-one", "stop", "start", "write:T-one", "write:T2", "stop"},
         std::nullopt},
        {"the second write fails too",
         {},
         {output_worker_err("gone"),
          output_worker_err("No space left on device (os error 28) s3cret")},
         {"start", "write:T-one", "stop", "start", "write:T-one", "stop"},
         "[output/Main] final packet of 5 bytes was not delivered: No space left on device (os "
         "error 28) [REDACTED]"},
        {"the fresh start is refused",
         {Result<void>{}, output_worker_err("refused by s3cret")},
         {output_worker_err("gone")},
         {"start", "write:T-one", "stop", "start", "stop"},
         "[output/Main] final packet of 5 bytes was not delivered: refused by [REDACTED]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log::CaptureSink logs;
        WorkerRun run;
        run.output().start_results = {c.starts.begin(), c.starts.end()};
        run.output().write_results = {c.writes.begin(), c.writes.end()};
        run.launch({std::string("s3cret")});
        run.send(EncodedPacket());
        run.wait_state(OutputState::OnAir);
        run.send(tail("T-one"));
        run.send(tail("T2"));
        // Closing the channel does not discard what is queued: the worker still handles both final
        // packets before it stops.
        run.finish();
        EXPECT_EQ(run.journal->snapshot(), c.calls);
        EXPECT_EQ(logs.count(c.lost.value_or("")), c.lost ? 1u : 0u);
        // Counts all error records whatever their text, so a second report for T2, or an error in
        // a case that delivers everything, fails the test.
        size_t errors = 0;
        for (const auto &r : logs.records())
            errors += r.level == Level::Error;
        EXPECT_EQ(errors, c.lost ? 1u : 0u);
        // hang bound: not a bound, the sum of the recorded (never slept) waits.
        EXPECT_EQ(run.sleeps.total(), milliseconds(0)); // never the reconnect loop's waits
    }
}

TEST(output_worker, final_packets_met_while_starting_are_reported_live_ones_are_not) {
    log::CaptureSink logs;
    WorkerRun run;
    // One refusal puts the worker into its back-off with the queue already full, so it meets the
    // final packets before it is on air.
    run.output().start_results = {output_worker_err("No route to host (os error 113)")};
    run.launch({}, {EncodedPacket(), EncodedPacket(bytes_of("L1")), tail("T-one"), tail("T2")});
    run.wait_state(OutputState::OnAir);
    run.finish();
    // L1 opened the stream: it is its header and goes first once on air.
    EXPECT_EQ(run.journal->snapshot(),
              (std::vector<std::string>{"start", "start", "write:L1", "stop"}));
    // The report gives the size of the first lost packet, T-one, and adds the start error that
    // kept the output off air. T2 is lost as well but adds no second line.
    EXPECT_EQ(logs.count("[output/Main] final packet of 5 bytes was not delivered: output not "
                         "on air: No route to host (os error 113)"),
              1u);
    size_t errors = 0;
    for (const auto &r : logs.records())
        errors += r.level == Level::Error;
    EXPECT_EQ(errors, 1u);
}

TEST(output_worker, a_final_packet_left_queued_by_a_removal_is_reported) {
    log::CaptureSink logs;
    WorkerRun run;
    // Every start refused, so the worker sits in its back-off when the broadcast stops.
    run.output().start_results = {output_worker_err("refused"), output_worker_err("refused"),
                                  output_worker_err("refused")};
    // Set on the worker thread and read on the test thread, so it has to be atomic.
    std::atomic<bool> stopped{false};
    run.sleeps.on_sleep = [&](size_t index) {
        if (index == 0) { // in the first wait: the stop delivers the tail and marks the output
            run.send(tail("TAIL"));
            run.status->set_state(OutputState::Stopped);
            stopped = true;
        }
    };
    run.launch();
    run.send(EncodedPacket());
    // The callback uses the sender from the worker thread. Waiting for it to end keeps finish from
    // resetting that sender at the same moment.
    ASSERT_TRUE(eventually([&] { return stopped.load(); }));
    run.finish();
    // The removal ends the attempts after the first refusal. As the output never got on air, it
    // gets no stop call either.
    EXPECT_EQ(run.journal->snapshot(), std::vector<std::string>{"start"});
    EXPECT_EQ(run.status->state(), OutputState::Stopped);
    EXPECT_EQ(logs.count("[output/Main] final packet of 4 bytes was not delivered: output not "
                         "on air: refused"),
              1u);
}

} // namespace
} // namespace zorvi::audio
