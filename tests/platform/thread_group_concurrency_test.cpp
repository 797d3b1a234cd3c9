#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace zorvi::platform {
namespace {

using namespace std::chrono_literals;

// A gate the test opens: a thread held at it is still running when the test looks.
struct Gate {
    std::promise<void> open_promise;
    std::shared_future<void> opened = open_promise.get_future().share();
    void open() { open_promise.set_value(); }
};

TEST(ThreadGroup, JoinAllWaitsForEveryThreadStartedInIt) {
    ThreadGroup group;
    Gate gate;
    std::atomic<int> finished{0};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(group.spawn(
            "group-worker",
            [&, opened = gate.opened] {
                opened.wait();
                finished.fetch_add(1);
            },
            "failed to spawn test thread"));
    auto joined = std::async(std::launch::async, [&] { group.join_all(); });
    // Held at the gate, none has finished, so the join cannot have returned.
    EXPECT_EQ(joined.wait_for(0s), std::future_status::timeout); // hang bound: not a bound
    gate.open();
    // hang bound: three threads that end as soon as the gate opens.
    ASSERT_EQ(joined.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(finished.load(), 3);
}

TEST(ThreadGroup, ClosingIsSeenByTheWorkAndRefusesNewThreads) {
    ThreadGroup group;
    std::promise<void> started;
    std::atomic<bool> saw_closing{false};
    ASSERT_TRUE(group.spawn(
        "group-long",
        [&] {
            started.set_value();
            // Long work that stops at its next step once the owner closes.
            // hang bound: the owner closes at once; work that never sees it ends here unseen.
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (!group.closing() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            saw_closing = group.closing();
        },
        "failed to spawn test thread"));
    started.get_future().wait();
    EXPECT_FALSE(group.closing());
    auto joined = std::async(std::launch::async, [&] { group.join_all(); });
    // hang bound: the loop sees the flag within a millisecond's sleep.
    ASSERT_EQ(joined.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(saw_closing.load());

    bool ran = false;
    EXPECT_FALSE(group.spawn(
        "group-late", [&] { ran = true; }, "failed to spawn test thread"));
    group.join_all();
    EXPECT_FALSE(ran);
}

TEST(ThreadGroup, AThreadThatEndsItsOwnGroupIsLetGoNotJoined) {
    // The owner's last handle goes on one of its own threads: joining itself would throw.
    auto group = std::make_shared<ThreadGroup>();
    // Shared: the thread is let go, so it may still be in set_value when the test ends.
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    auto *raw = group.get();
    ASSERT_TRUE(raw->spawn(
        "group-self",
        [g = std::move(group), done]() mutable {
            g->join_all();
            g.reset();
            done->set_value();
        },
        "failed to spawn test thread"));
    // hang bound: one short thread; a self-join would end the process instead.
    ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
}

TEST(Thread, SpawnDetachedRunsNamedWorkNobodyJoins) {
    // Shared: nobody joins these threads, so they may outlive the test's frame.
    auto name = std::make_shared<std::promise<std::string>>();
    auto seen = name->get_future();
    spawn_detached(
        "zorvi-reaper", Unjoined::Reaper, [name] { name->set_value(current_thread_name()); },
        "failed to spawn test thread");
    // hang bound: one short thread.
    ASSERT_EQ(seen.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(seen.get(), "zorvi-reaper");

    auto ran = std::make_shared<std::promise<void>>();
    auto ran_future = ran->get_future();
    ASSERT_TRUE(
        try_spawn_detached("zorvi-resolve", Unjoined::Resolver, [ran] { ran->set_value(); }));
    // hang bound: one short thread.
    ASSERT_EQ(ran_future.wait_for(60s), std::future_status::ready);
}

TEST(Thread, LetGoLeavesAStillRunningThreadToEndOnItsOwn) {
    auto gate = std::make_shared<Gate>();
    auto ended = std::make_shared<std::promise<void>>();
    auto ended_future = ended->get_future();
    std::thread t = spawn_named(
        "zorvi-stalled",
        [opened = gate->opened, ended] {
            opened.wait();
            ended->set_value();
        },
        "failed to spawn test thread");
    let_go(t, Unjoined::BoundedStop);
    EXPECT_FALSE(t.joinable());
    let_go(t, Unjoined::BoundedStop); // nothing left to let go
    gate->open();
    // hang bound: the thread ends as soon as the gate opens.
    ASSERT_EQ(ended_future.wait_for(60s), std::future_status::ready);
}

} // namespace
} // namespace zorvi::platform
