/*
 * Exercises the command thread, the blocking pool and the responder from competing threads. Posted
 * work must run on the command thread in each poster's order, survive a command that throws, and
 * not hold up the pool. Promises and joins do the synchronising, so the timeouts matter only when
 * something hangs.
 */
#include "app/invocation.hpp"
#include "platform/log.hpp"
#include "shell/executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zorvi::shell {
namespace {

TEST(CommandThread, RunsWorkInArrivalOrderOffThePostingThreads) {
    std::mutex m;
    std::vector<std::pair<int, int>> seen;
    std::atomic<int> off_thread{0};
    {
        // The inner scope destroys the command thread, and so drains its queue, before the results
        // are read. The mutex, list and counter are declared outside it because queued commands
        // still use them during that drain.
        CommandThread commands;
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t) {
            posters.emplace_back([&, t] {
                for (int i = 0; i < 500; ++i) {
                    commands.post([&, t, i] {
                        // Despite its name, the counter goes up when the work runs on the command
                        // thread, so the expected total is all 2000 commands.
                        if (commands.on_thread())
                            ++off_thread;
                        std::lock_guard lock(m);
                        seen.emplace_back(t, i);
                    });
                }
            });
        }
        for (auto &p : posters)
            p.join();
    } // the destructor runs what is queued
    ASSERT_EQ(seen.size(), 2000u);
    EXPECT_EQ(off_thread.load(), 2000);
    // Order is promised per poster only: the four sequences may interleave, but each must count up
    // from 0 to 499.
    std::vector<int> next(4, 0);
    for (auto [t, i] : seen)
        EXPECT_EQ(i, next[t]++) << "poster " << t;
}

TEST(CommandThread, AFailingCommandDoesNotStopTheThread) {
    std::promise<void> ran;
    CommandThread commands;
    commands.post([] { throw std::runtime_error("boom"); });
    commands.post([&] { ran.set_value(); });
    // hang bound: the command thread runs the next command.
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(BlockingPool, AnswersWhileTheCommandThreadIsHeld) {
    CommandThread commands;
    BlockingPool pool(2);
    std::promise<void> release;
    auto released = release.get_future().share();
    commands.post([released] { released.wait(); });
    std::promise<void> pool_ran;
    pool.post([&] { pool_ran.set_value(); });
    // hang bound: a pool thread runs the command.
    EXPECT_EQ(pool_ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Must come before the end of the test: the command thread is still waiting on this promise,
    // and its destructor runs what is queued. A fatal assertion above would skip this line and
    // hang.
    release.set_value();
}

TEST(Responder, RacingAnswersDeliverExactlyOne) {
    log::CaptureSink quiet;
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> delivered{0};
        auto r = std::make_shared<app::Responder>("x", [&](app::Answer) { ++delivered; });
        std::thread a([r] { r->resolve("1"); });
        std::thread b([r] { r->reject("2"); });
        a.join();
        b.join();
        // Drops the last reference before the count is read, so an extra answer given on
        // destruction would be counted too.
        r.reset();
        EXPECT_EQ(delivered.load(), 1);
    }
}

} // namespace
} // namespace zorvi::shell
