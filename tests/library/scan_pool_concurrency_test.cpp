#include "library/scan_pool.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace zorvi::library {
namespace {

// hang bound: a scan of a few short files on a slow, busy machine.
constexpr auto kScanPoolHang = std::chrono::seconds(60);

TEST(ScanPoolConcurrency, BackfillJobsWaitForScanJobs) {
    ScanPool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> busy;
    std::mutex mutex;
    std::vector<std::string> order;
    std::promise<void> both;
    auto record = [&](const char *name) {
        std::lock_guard lock(mutex);
        order.push_back(name);
        if (order.size() == 2)
            both.set_value();
    };
    // The one worker is held while a backfill job and then a scan job queue up.
    pool.submit(std::make_shared<ScanJob>([&] {
                    busy.set_value();
                    released.wait();
                }),
                ScanPool::Priority::Scan);
    ASSERT_EQ(busy.get_future().wait_for(kScanPoolHang), std::future_status::ready);
    pool.submit(std::make_shared<ScanJob>([&] { record("backfill"); }),
                ScanPool::Priority::Backfill);
    pool.submit(std::make_shared<ScanJob>([&] { record("scan"); }), ScanPool::Priority::Scan);
    release.set_value();
    ASSERT_EQ(both.get_future().wait_for(kScanPoolHang), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{"scan", "backfill"}));
}

// Workers yield the CPU to every other thread of the studio: one at batch, nice 10, so the pool
// still moves on a busy machine, the rest on idle time only. The submitting thread keeps its own.
TEST(ScanPoolConcurrency, WorkersRunBelowTheStudiosOwnThreads) {
    auto priority_here = [] {
        return std::pair(::sched_getscheduler(0),
                         ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
    };
    const auto before = priority_here();
    constexpr int kWorkers = 3;
    ScanPool pool(kWorkers);
    // Each job holds its worker until every worker has one, so all three report.
    std::mutex mutex;
    std::condition_variable all_in;
    std::vector<int> policies;
    int steady_nice = -100;
    for (int i = 0; i < kWorkers; ++i)
        pool.submit(std::make_shared<ScanJob>([&] {
                        std::unique_lock lock(mutex);
                        auto [policy, nice] = priority_here();
                        policies.push_back(policy);
                        if (policy == SCHED_BATCH)
                            steady_nice = nice;
                        all_in.notify_all();
                        all_in.wait_for(lock, kScanPoolHang,
                                        [&] { return policies.size() == kWorkers; });
                    }),
                    ScanPool::Priority::Scan);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(all_in.wait_for(lock, kScanPoolHang, [&] { return policies.size() == kWorkers; }));
    std::sort(policies.begin(), policies.end());
    std::vector<int> want{SCHED_BATCH, SCHED_IDLE, SCHED_IDLE};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(policies, want);
    EXPECT_EQ(steady_nice, 10);
    EXPECT_EQ(priority_here(), before);
}

// Backfill work goes to the batch worker alone, so it moves on a busy machine; a wake-up meant
// for it that reached an idle-time worker would leave the job waiting out the bound.
TEST(ScanPoolConcurrency, BackfillJobsRunOnTheBatchWorker) {
    ScanPool pool(3);
    for (int i = 0; i < 20; ++i) {
        std::promise<int> policy;
        pool.submit(std::make_shared<ScanJob>([&] { policy.set_value(::sched_getscheduler(0)); }),
                    ScanPool::Priority::Backfill);
        auto seen = policy.get_future();
        ASSERT_EQ(seen.wait_for(kScanPoolHang), std::future_status::ready) << i;
        EXPECT_EQ(seen.get(), SCHED_BATCH) << i;
    }
}

// Workers and a thread that claims jobs itself race for the same jobs: each runs once.
TEST(ScanPoolConcurrency, AJobRunsOnceWhoeverClaimsIt) {
    ScanPool pool(3);
    constexpr int kJobs = 300;
    std::vector<std::atomic<int>> runs(kJobs);
    std::atomic<int> finished{0};
    std::promise<void> all;
    std::vector<std::shared_ptr<ScanJob>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        jobs.push_back(std::make_shared<ScanJob>([&, i] {
            ++runs[i];
            if (++finished == kJobs)
                all.set_value();
        }));
        pool.submit(jobs.back(), i % 2 ? ScanPool::Priority::Scan : ScanPool::Priority::Backfill);
    }
    for (auto &job : jobs)
        job->run_if_unclaimed();
    ASSERT_EQ(all.get_future().wait_for(kScanPoolHang), std::future_status::ready);
    for (int i = 0; i < kJobs; ++i)
        EXPECT_EQ(runs[i].load(), 1) << i;
    // A job claimed by cancel never runs.
    std::atomic<bool> ran{false};
    auto dropped = std::make_shared<ScanJob>([&] { ran = true; });
    EXPECT_TRUE(dropped->cancel());
    EXPECT_FALSE(dropped->run_if_unclaimed());
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace zorvi::library
